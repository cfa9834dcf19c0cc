// Well-formed UTF-8, as the page and the metrics check the names they
// write: no overlong forms, no surrogates, nothing beyond U+10FFFF.
#pragma once

#include <cstddef>
#include <string_view>

namespace linkrate_cli {

// The length of the well-formed UTF-8 sequence at the start of `text` (1 to
// 4), or 0 when its first bytes are not one or `text` is empty.
std::size_t utf8_length(std::string_view text);

}  // namespace linkrate_cli
