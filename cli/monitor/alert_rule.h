// A monitor's alert threshold as --alert gives it: FIGURE OP NUMBER.
#pragma once

#include <optional>
#include <string>

namespace linkrate_cli {

enum class AlertFigure { download, upload, ping, jitter, loaded_down, loaded_up };
enum class AlertOp { less, less_equal, greater, greater_equal };

struct AlertRule {
    AlertFigure figure = AlertFigure::download;
    AlertOp op = AlertOp::less;
    double threshold = 0;
    std::string text;  // as normalised for messages: "download<100"
};

// What --alert accepts, for its help and its usage error.
inline constexpr const char* kAlertForms =
    "FIGURE OP NUMBER, with FIGURE one of download, upload (Mbit/s), ping, jitter, loaded_down, "
    "loaded_up (ms) and OP one of <, <=, >, >= (download<100, ping>=50)";

// "download<100", "ping >= 50": the rule, or nothing when the text is not of
// that form (NUMBER a finite decimal).
std::optional<AlertRule> parse_alert_rule(const std::string& text);

// The figure's name and unit for messages: "download", "Mbit/s".
const char* figure_name(AlertFigure figure);
const char* figure_unit(AlertFigure figure);
const char* op_text(AlertOp op);

// Whether `value` breaches the rule: the rule names the bad side.
bool breaches(const AlertRule& rule, double value);

}  // namespace linkrate_cli
