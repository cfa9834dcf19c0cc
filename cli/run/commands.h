// The sub-commands. Each returns the process's exit status: 0 success, 1 a
// failed test, 130 or 143 stopped by SIGINT or SIGTERM.
#pragma once

#include <string>

#include "args/command_line.h"

namespace linkrate_cli {

int run_serve(int port, const OutputOptions& out);
// `count_or_duration`: the ping count for `ping`, else the transfer duration
// in ms; both at least 1.
int run_lan(LanTest test, const Endpoint& endpoint, int count_or_duration,
            const OutputOptions& out);
int run_internet(const std::string& url, const OutputOptions& out);
int run_demo(int duration_ms, const OutputOptions& out);

}  // namespace linkrate_cli
