// The sub-commands. Each returns the process's exit status: 0 success, 1 a
// failed test, 3 a run that could not be recorded, 130 or 143 stopped by
// SIGINT or SIGTERM.
#pragma once

#include <string>

#include "args/command_line.h"

namespace linkrate_cli {

class Recorder;

int run_serve(int port, const OutputOptions& out);
// `count_or_duration`: the ping count for `ping`, else the transfer duration
// in ms; both at least 1. With a `recorder` (--record) the run is appended to
// the history once its result is printed, and a row that cannot be written
// makes the status 3.
int run_lan(LanTest test, const Endpoint& endpoint, int count_or_duration, const OutputOptions& out,
            Recorder* recorder = nullptr);
int run_internet(const std::string& url, const OutputOptions& out, Recorder* recorder = nullptr);
int run_demo(int duration_ms, const OutputOptions& out, Recorder* recorder = nullptr);

}  // namespace linkrate_cli
