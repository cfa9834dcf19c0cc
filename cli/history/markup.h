// Text for the history's page: HTML, and the SVG drawn inside it, which the
// HTML parser reads with the same rules.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace linkrate_cli::markup {

// `text` safe inside an element and inside a quoted attribute: & < > " '
// as character references; bytes that are not UTF-8, and control characters
// other than tab and line break, as U+FFFD. Targets and error lines come from
// the user and from peers, so nothing of them can open a tag or end an
// attribute.
std::string escape(std::string_view text);

}  // namespace linkrate_cli::markup
