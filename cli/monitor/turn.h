// One run of one of `monitor`'s targets, made as its kind makes it
// (kinds/kinds.h) and printed nowhere: its row for the history, what it
// said, and how long it took.
#pragma once

#include <string>
#include <vector>

#include "monitor/monitor_options.h"
#include "store/store.h"

namespace linkrate_cli {

struct Turn {
    store::RunRow row;
    // The failure lines as the commands print them (the first with the
    // cause the program found out).
    std::vector<std::string> errors;
    double seconds = 0;  // how long the run took
};

// Runs `target` once (linkrate_init to linkrate_cleanup), with no progress
// and the loaded-latency probes; a LAN target's transfers take
// `duration_ms` each. `version` is the program's, for the row.
Turn run_turn(const MonitorTarget& target, int duration_ms, const std::string& version);

}  // namespace linkrate_cli
