/*
 * One mutex guards the snapshot held inside: targets are appended, runs filed under them and whole
 * copies handed to readers.
 */
#include "monitor/endpoint/monitor_state.h"

namespace linkrate_cli {

void MonitorState::add_target(std::string kind, std::string target) {
    const std::lock_guard lock(mutex_);
    state_.targets.push_back(TargetState{std::move(kind), std::move(target), std::nullopt, 0, 0});
}

void MonitorState::file(const store::RunRow& row) {
    if (row.outcome == "stopped") return;
    const std::lock_guard lock(mutex_);
    for (TargetState& t : state_.targets) {
        // The first match wins, so a duplicate target gets no runs, and a row matching none is
        // dropped.
        if (t.kind != row.kind || t.target != row.target) continue;
        t.last = row;
        ++t.runs;
        if (row.outcome != "ok") ++t.failures;
        return;
    }
}

MonitorSnapshot MonitorState::snapshot() const {
    const std::lock_guard lock(mutex_);
    return state_;
}

}  // namespace linkrate_cli
