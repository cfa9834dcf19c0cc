/*
 * Keeps a count for each kind, target and rule of how many runs in a row went against the current
 * alert state. When that count reaches after_, an alert or recovery event is emitted. observe is
 * the only entry point: for each rule it finds or creates the count, updates it, flips the state
 * and resets it. describe renders an event as its stderr line.
 */
#include "monitor/alerts.h"

#include <fmt/format.h>

namespace linkrate_cli {
namespace {

// The rule's figure in `row`; nothing when the run did not measure it.
std::optional<double> figure_value(const store::RunRow& row, AlertFigure figure) {
    // The loaded figures are each direction's median, which is empty when run_row kept no answered
    // probe.
    switch (figure) {
        case AlertFigure::download:
            return row.download_mbps;
        case AlertFigure::upload:
            return row.upload_mbps;
        case AlertFigure::ping:
            return row.ping_ms;
        case AlertFigure::jitter:
            return row.jitter_ms;
        case AlertFigure::loaded_down:
            return row.down.median_ms;
        case AlertFigure::loaded_up:
            return row.up.median_ms;
    }
    return std::nullopt;
}

}  // namespace

Alerts::Alerts(std::vector<AlertRule> rules, int after) : rules_(std::move(rules)), after_(after) {}

// A linear search; the first run seen for a kind, target and rule adds a quiet count at zero.
Alerts::Count& Alerts::count_of(const store::RunRow& row, std::size_t rule) {
    for (Count& count : counts_) {
        if (count.rule == rule && count.kind == row.kind && count.target == row.target) {
            return count;
        }
    }
    counts_.push_back(Count{row.kind, row.target, rule, 0, false});
    return counts_.back();
}

std::vector<AlertEvent> Alerts::observe(const store::RunRow& row) {
    std::vector<AlertEvent> events;
    // A stopped run, or any other outcome, leaves every count untouched.
    if (row.outcome != "ok" && row.outcome != "failed") return events;
    const bool failed = row.outcome == "failed";
    for (std::size_t i = 0; i < rules_.size(); ++i) {
        const AlertRule& rule = rules_[i];
        // A failed run has no value and breaches every rule, so *value is read only for an ok run
        // that measured the figure.
        const std::optional<double> value = failed ? std::nullopt : figure_value(row, rule.figure);
        if (!failed && !value) continue;
        const bool breach = failed || breaches(rule, *value);
        Count& count = count_of(row, i);
        // While quiet the breaches are counted, while alerting the good runs.
        if (breach != count.alerting) {
            ++count.in_a_row;
        } else {
            count.in_a_row = 0;
        }
        // With after_ 3, breaches in three runs in a row flip the count to alerting with runs 3; a
        // good run in between resets the count to 0.
        if (count.in_a_row < after_) continue;
        count.alerting = !count.alerting;
        // recovered is the new state negated. The event points into rules_, so it is valid only as
        // long as this object lives.
        events.push_back(AlertEvent{!count.alerting, row.kind, row.target, &rule, value,
                                    count.in_a_row, row.time, row.outcome});
        count.in_a_row = 0;
    }
    return events;
}

std::string Alerts::describe(const AlertEvent& e) {
    const AlertRule& rule = *e.rule;
    const char* runs = e.runs == 1 ? "run" : "runs";
    if (e.recovered) {
        // A recovery always comes from an ok run that measured the figure, so value_or(0) never
        // supplies the printed value.
        return fmt::format("recovered: {} {} {} {:.1f} {}, no longer {}, for {} {}", e.kind,
                           e.target, figure_name(rule.figure), e.value.value_or(0),
                           figure_unit(rule.figure), rule.text, e.runs, runs);
    }
    const std::string value =
        e.value ? fmt::format("{:.1f}", *e.value) : std::string("(the run failed)");
    return fmt::format("alert: {} {} {} {} {} {:g} {} for {} {}", e.kind, e.target,
                       figure_name(rule.figure), value, op_text(rule.op), rule.threshold,
                       figure_unit(rule.figure), e.runs, runs);
}

}  // namespace linkrate_cli
