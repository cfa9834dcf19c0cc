// The command line: which sub-command to run, against what, with which
// output options. Each family of sub-commands declares and checks its own
// options beside its command (measure/, capacity/, history/, monitor/);
// this puts them together on one program.
#pragma once

#include <optional>
#include <string>

#include "args/command.h"
#include "args/endpoint.h"
#include "args/output_options.h"
#include "history/command_line.h"
#include "monitor/monitor_options.h"

namespace linkrate_cli {

struct Invocation {
    Command command = Command::lan;
    OutputOptions out;
    Endpoint endpoint;  // the LAN tests' target
    int port = 0;       // the port that `serve` listens on
    std::string url;    // the internet and capacity tests' URL
    // The ping count for `ping`, else the transfer duration in ms; both at
    // least 1.
    int count_or_duration = 0;
    LanTest lan_test = LanTest::full;
    // --record: the run is appended to the history in `store_path` (empty:
    // the default), with its target as given.
    bool record = false;
    std::string store_path{};  // also the file that `history` reads
    std::string given_target{};
    HistoryRequest history{};
    // --no-wait: a test fails at once (exit 4) when another linkrate test on
    // the machine holds the test lock, instead of waiting up to 60 s.
    bool no_wait = false;
    MonitorOptions monitor{};
    // `capacity`: both directions at once, and the cap per direction in s.
    bool parallel = false;
    int max_seconds = 0;
};

// A parsed command line: what to run, or the exit status of a program that
// has already printed its help, version or usage error.
struct Parsed {
    Parsed(Invocation what) : invocation(std::move(what)) {}  // NOLINT: implicit by design
    Parsed(int exit_status) : status(exit_status) {}          // NOLINT: implicit by design
    std::optional<Invocation> invocation;
    int status = 0;
};

// Parses the UTF-8 arguments of the program `argv` (argv[0] its name);
// `version` is the program's own.
Parsed parse_command_line(int argc, char** argv, const char* version);

}  // namespace linkrate_cli
