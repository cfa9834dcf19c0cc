/*
 * Parses --alert text of the form FIGURE OP NUMBER into an AlertRule, and gives the names, units
 * and comparison that alert messages and checks need. Two tables map each figure and operator text
 * to its enum and back. Parsing tries the figures in table order, then the operators in table
 * order, then requires a plain decimal for the rest.
 */
#include "monitor/alert_rule.h"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace linkrate_cli {
namespace {

// Each name is matched as a prefix of the trimmed text; no name is a prefix of another, so the
// order does not decide which one matches.
constexpr std::array<std::pair<const char*, AlertFigure>, 6> kFigures{{
    {"download", AlertFigure::download},
    {"upload", AlertFigure::upload},
    {"ping", AlertFigure::ping},
    {"jitter", AlertFigure::jitter},
    {"loaded_down", AlertFigure::loaded_down},
    {"loaded_up", AlertFigure::loaded_up},
}};

// The two-letter operators first, so that "<=" is not read as "<".
constexpr std::array<std::pair<const char*, AlertOp>, 4> kOps{{
    {"<=", AlertOp::less_equal},
    {">=", AlertOp::greater_equal},
    {"<", AlertOp::less},
    {">", AlertOp::greater},
}};

// Text that is all whitespace gives an empty string.
std::string trimmed(const std::string& text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])) != 0) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])) != 0) --end;
    return text.substr(begin, end - begin);
}

// A plain decimal number: digits with at most one point, an optional sign.
std::optional<double> plain_number(const std::string& text) {
    // Only digits, one point and a leading sign pass the loop below, so forms that strtod also
    // reads, such as 1e3, inf or 0x10, are refused.
    if (text.empty() || text.size() > 32) return std::nullopt;
    bool digit = false, point = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (std::isdigit(static_cast<unsigned char>(c)) != 0) {
            digit = true;
        } else if (c == '.' && !point) {
            point = true;
        } else if (!(i == 0 && (c == '-' || c == '+'))) {
            return std::nullopt;
        }
    }
    // A sign or a point alone, such as - or ., has no digit and is refused.
    if (!digit) return std::nullopt;
    const double value = std::strtod(text.c_str(), nullptr);
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace

const char* op_text(AlertOp op) {
    for (const auto& [text, which] : kOps) {
        if (which == op) return text;
    }
    // Reached only by a value outside the table; "?" keeps it printable.
    return "?";
}

std::optional<AlertRule> parse_alert_rule(const std::string& text) {
    for (const auto& [name, figure] : kFigures) {
        const std::string rest = trimmed(text);
        const std::size_t length = std::char_traits<char>::length(name);
        if (rest.compare(0, length, name) != 0) continue;
        const std::string after = trimmed(rest.substr(length));
        for (const auto& [op_name, op] : kOps) {
            const std::size_t op_length = std::char_traits<char>::length(op_name);
            if (after.compare(0, op_length, op_name) != 0) continue;
            const auto number = plain_number(trimmed(after.substr(op_length)));
            // A bad number ends the parse without trying a shorter operator.
            if (!number) return std::nullopt;
            AlertRule rule{figure, op, *number, {}};
            // The message text drops the spaces but keeps the number as written: "ping >= 50.0"
            // becomes "ping>=50.0".
            rule.text = fmt::format("{}{}{}", name, op_name, trimmed(after.substr(op_length)));
            return rule;
        }
        // A matched name with no operator after it ends the parse: "downloads<1" leaves "s<1", and
        // no other figure is tried.
        return std::nullopt;
    }
    return std::nullopt;
}

const char* figure_name(AlertFigure figure) {
    for (const auto& [name, which] : kFigures) {
        if (which == figure) return name;
    }
    return "?";
}

const char* figure_unit(AlertFigure figure) {
    // Every figure except download and upload is in milliseconds, loaded_down and loaded_up
    // included.
    return figure == AlertFigure::download || figure == AlertFigure::upload ? "Mbit/s" : "ms";
}

// A value equal to the threshold breaches only under <= or >=: download<100 at 100 is not a
// breach.
bool breaches(const AlertRule& rule, double value) {
    switch (rule.op) {
        case AlertOp::less:
            return value < rule.threshold;
        case AlertOp::less_equal:
            return value <= rule.threshold;
        case AlertOp::greater:
            return value > rule.threshold;
        case AlertOp::greater_equal:
            return value >= rule.threshold;
    }
    return false;
}

}  // namespace linkrate_cli
