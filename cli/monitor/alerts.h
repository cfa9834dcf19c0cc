// `monitor`'s quiet alerts: an alert once a target breached a threshold in
// N runs in a row, and a recovery once it kept to it in N runs in a row
// after that; nothing in between, and nothing for a single bad run. Kept in
// memory only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "monitor/alert_rule.h"
#include "store/store.h"

namespace linkrate_cli {

struct AlertEvent {
    bool recovered = false;  // false: an alert
    std::string kind;        // the target's kind's name
    std::string target;
    const AlertRule* rule = nullptr;
    std::optional<double> value;  // the latest run's figure; none for a failed run
    int runs = 0;                 // the runs in a row that made it
    std::string time;             // the latest run's start, UTC
    std::string outcome;          // the latest run's
};

class Alerts {
public:
    // `after`: the runs in a row, 1 or more.
    Alerts(std::vector<AlertRule> rules, int after);

    // Counts a finished run of its target against every rule and returns the
    // alerts and recoveries it makes. A failed run breaches every rule; a
    // stopped run counts for nothing; an ok run that did not measure a
    // rule's figure leaves that rule's count as it was.
    std::vector<AlertEvent> observe(const store::RunRow& row);

    // The line for stderr: "alert: lan 10.0.0.2 download 42.1 < 100 Mbit/s
    // for 3 runs", without the program's name.
    static std::string describe(const AlertEvent& event);

private:
    struct Count {
        std::string kind, target;
        std::size_t rule = 0;
        int in_a_row = 0;  // breaches while quiet, good runs while alerting
        bool alerting = false;
    };
    Count& count_of(const store::RunRow& row, std::size_t rule);

    std::vector<AlertRule> rules_;
    int after_;
    std::vector<Count> counts_;
};

}  // namespace linkrate_cli
