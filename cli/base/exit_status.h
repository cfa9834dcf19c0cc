// The program's exit statuses, each defined here once with its meaning. The
// help's paragraph on them is made from this list (exit_statuses_help), and
// the README's table says the same in more words.
#pragma once

#include <string>

namespace linkrate_cli {

enum ExitStatus : int {
    // Every test measured (and `serve` stopped by a signal: its normal end).
    kExitOk = 0,
    // A test failed or measured nothing, or a file the run writes (--ticks,
    // history --html) could not be written.
    kExitFailed = 1,
    // A usage error, also a command this build does not carry.
    kExitUsage = 2,
    // The run history could not be opened, read or written; with --record
    // the run's own output is printed all the same.
    kExitStoreFailed = 3,
    // Another linkrate test on this machine held the test lock.
    kExitBusy = 4,
    // Stopped by Ctrl-C (or Ctrl-Break, or a closed console), 128 + SIGINT as
    // a POSIX shell reports it.
    kExitInterrupted = 130,
    // Stopped by SIGTERM, 128 + SIGTERM.
    kExitTerminated = 143,
};

// The help's paragraph on exit statuses. `history`: the build keeps a run
// history (status 3 exists); `interrupts`: the system's words for 130 and
// 143 and what `serve` does on them ("130 stopped by Ctrl-C (SIGINT), 143 by
// SIGTERM", "signal").
struct InterruptWords {
    const char* statuses;
    const char* event;
};
std::string exit_statuses_help(bool history, const InterruptWords& interrupts);

}  // namespace linkrate_cli
