// How far back `history --since` looks: a whole number and a unit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace linkrate_cli {

// "90s", "15m", "12h", "7d", "2w": the number of seconds, or nothing when the
// text is not 1 or more (up to nine digits) followed by one of s, m, h, d, w.
std::optional<std::int64_t> parse_since(const std::string& text);

}  // namespace linkrate_cli
