#include "monitor/monitor_options.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "args/since.h"
#include "args/url.h"

namespace linkrate_cli {
namespace {

// A dotted IPv4 address in plain decimal: its four numbers.
std::optional<std::array<int, 4>> ipv4(const std::string& text) {
    std::array<int, 4> parts{};
    std::size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (at >= text.size() || text[at] != '.') return std::nullopt;
            ++at;
        }
        int value = 0;
        std::size_t digits = 0;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) != 0) {
            value = value * 10 + (text[at++] - '0');
            if (++digits > 3) return std::nullopt;
        }
        // An empty part, as in "1..2.3", or one above 255, such as "256", refuses the whole text.
        if (digits == 0 || value > 255) return std::nullopt;
        parts[static_cast<std::size_t>(i)] = value;
    }
    // Anything left after the fourth number, such as a fifth part or a ":port", makes the text not
    // an address.
    if (at != text.size()) return std::nullopt;
    return parts;
}

}  // namespace

bool local_host(const std::string& host) {
    std::string name = host;
    // "[::1]" becomes "::1"; a lone "[" or "]" is left as it is.
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
        name = name.substr(1, name.size() - 2);
    }
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (name == "localhost" || name == "::1") return true;
    const auto parts = ipv4(name);
    if (!parts) return false;
    return (*parts)[0] == 127 || ((*parts)[0] == 198 && ((*parts)[1] & 0xfe) == 18);
}

EveryMinimum every_minimum(const std::vector<MonitorTarget>& targets) {
    // Starting at 1 s means a list whose targets are all local, or an empty list, keeps the
    // one-second minimum and this reason.
    EveryMinimum minimum{1, "for targets on this machine or in the lab range 198.18.0.0/15"};
    for (const MonitorTarget& t : targets) {
        // Each target's kind must be one that find_kind knows, because its result is used without
        // a check.
        const TargetKind& kind = *find_kind(t.kind);
        if (local_host(kind.host(t))) continue;
        // The comparison is strict, so on a tie the first kind's reason is kept.
        if (minimum.seconds < kind.remote_minimum_seconds) {
            minimum = {kind.remote_minimum_seconds, kind.remote_minimum_why};
        }
    }
    return minimum;
}

std::optional<std::int64_t> parse_every(const std::string& text) { return parse_since(text); }

// The period is printed in the largest unit that divides it evenly: 7200 gives "2 h", 90 gives "90
// s", and 86400 gives "1 d".
std::string period_text(std::int64_t seconds) {
    if (seconds % 86400 == 0) return fmt::format("{} d", seconds / 86400);
    if (seconds % 3600 == 0) return fmt::format("{} h", seconds / 3600);
    if (seconds % 60 == 0) return fmt::format("{} min", seconds / 60);
    return fmt::format("{} s", seconds);
}

}  // namespace linkrate_cli
