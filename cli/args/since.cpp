#include "args/since.h"

#include <algorithm>

namespace linkrate_cli {

std::optional<std::int64_t> parse_since(const std::string& text) {
    // Nine digits at most: a week's seconds times 999999999 still fits.
    if (text.size() < 2 || text.size() > 10) return std::nullopt;
    const std::string digits = text.substr(0, text.size() - 1);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::int64_t unit = 0;
    switch (text.back()) {
        case 's':
            unit = 1;
            break;
        case 'm':
            unit = 60;
            break;
        case 'h':
            unit = 3600;
            break;
        case 'd':
            unit = 86400;
            break;
        case 'w':
            unit = 604800;  // seven days
            break;
        default:
            return std::nullopt;
    }
    const std::int64_t count = std::stoll(digits);
    if (count < 1) return std::nullopt;
    return count * unit;
}

}  // namespace linkrate_cli
