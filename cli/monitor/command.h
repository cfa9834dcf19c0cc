// `linkrate monitor` as the program runs it: the rounds (run/monitor.h) and,
// with --listen, the HTTP endpoint (serve/monitor_endpoint.h) beside them,
// fed from the monitor's state, its runs on demand and its store. It sits
// above both folders so that neither calls the other.
#pragma once

#include <string>

#include "monitor/monitor_options.h"

namespace linkrate_cli {

int run_monitor_command(const MonitorOptions& options, const std::string& store_path, bool no_wait,
                        const std::string& version);

}  // namespace linkrate_cli
