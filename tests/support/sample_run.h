// A run of the history with every figure set, as the endpoint's tests and
// its host with fixed data serve it.
#pragma once

#include <string>

#include "store/store.h"

namespace linkrate::test {

inline linkrate_cli::store::RunRow sample_run(const std::string& kind, const std::string& target,
                                              const std::string& outcome = "ok") {
    linkrate_cli::store::RunRow row;
    row.unix_time = 1767571200;
    row.kind = kind;
    row.target = target;
    row.outcome = outcome;
    row.ping_ms = 1.5;
    row.jitter_ms = 0.25;
    row.download_mbps = 800;
    row.upload_mbps = 80;
    row.duration_ms = 2000;
    row.down = {40, 0, 10, 20, 40};
    row.up = {40, 2, 5, 7.5, 12};
    return row;
}

}  // namespace linkrate::test
