// What `monitor` knows about its targets between runs: per target the
// latest run and the counts since the monitor started. Written by the
// monitor's scheduling thread after each run, read by whoever serves it
// (the /metrics endpoint, the page); one mutex, never held across a run.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "store/store.h"

namespace linkrate_cli {

struct TargetState {
    std::string kind;    // a kind's name (kinds/kinds.h)
    std::string target;  // as given on the command line
    // The latest finished run of this target, whatever its outcome; none
    // before the first run ends. A stopped run is not kept here.
    std::optional<store::RunRow> last;
    std::int64_t runs = 0;      // finished runs (ok and failed) since the start
    std::int64_t failures = 0;  // of those, failed
};

struct MonitorSnapshot {
    std::vector<TargetState> targets;  // in the order given on the command line
};

class MonitorState {
public:
    // Adds a target with no run yet; call before the first snapshot.
    void add_target(std::string kind, std::string target);

    // Files a finished run under its target (matched by kind and target). A
    // stopped run changes nothing.
    void file(const store::RunRow& row);

    MonitorSnapshot snapshot() const;

private:
    mutable std::mutex mutex_;
    MonitorSnapshot state_;
};

}  // namespace linkrate_cli
