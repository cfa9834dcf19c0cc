// The sub-commands. Each returns the process's exit status: 0 success, 1 a
// failed test, 3 a run that could not be recorded, 130 or 143 stopped by
// SIGINT or SIGTERM.
#pragma once

#include <string>

#include "args/command.h"
#include "args/endpoint.h"
#include "args/output_options.h"
#include "measure/record.h"

namespace linkrate_cli {

class Recorder;

// A run measured and judged but not yet printed; the library is not yet
// cleaned up (linkrate_cleanup()).
struct Measured {
    FinishedRun run;     // its outcome's errors without the cause
    Outcome shown;       // the same, with the cause in its first error line
    std::string json;    // the library's record as text
    std::string server;  // what the table names
    std::string target;  // what the CSV line names
};

// One test, drawing progress as `out` asks and printing nothing else.
Measured measure_lan(LanTest test, const Endpoint& endpoint, int count_or_duration,
                     const OutputOptions& out);
Measured measure_internet(const std::string& url, const OutputOptions& out);

// The exit status of a run with this verdict (the interrupt's for a stopped run).
int exit_status(Verdict verdict);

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
