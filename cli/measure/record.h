// --record: a run's row in the run history, and the store it goes to,
// opened before the run so that a store that cannot be written stops the
// program before a test is made.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/exit_status.h"
#include "measure/outcome.h"
#include "output/loaded_report.h"
#include "output/report.h"
#include "store/store.h"

namespace linkrate_cli {

// What a finished run leaves for its row.
struct FinishedRun {
    std::chrono::system_clock::time_point started;
    Outcome outcome;  // as judged; its errors without the cause
    Result record;    // the library's record after the run
    LoadedRun loaded;
    std::string cause;  // what the program found out after a failure; empty: nothing
};

// The row of `run`: only the figures that the outcome counts as measured (a
// failed, stopped or unreached test, a transfer at 0.0, a direction without
// an answered probe are NULL); the duration only when a transfer was measured.
// `kind` is the name of the run's kind, as the store keeps it.
store::RunRow run_row(const FinishedRun& run, const std::string& kind, const std::string& target,
                      const std::string& version);

class Recorder {
public:
    // Opens the store at `path` (empty: the default) for writing. On failure
    // says "linkrate: cannot record the run in PATH: reason" on stderr and
    // returns null.
    static std::unique_ptr<Recorder> open(const std::string& path, std::string kind,
                                          std::string target, std::string version);

    // Appends the run's row and returns `status`; when the row cannot be
    // written, says so on stderr and returns kExitStoreFailed.
    int record(const FinishedRun& run, int status);

    Recorder(std::string path, store::Store store, std::string kind, std::string target,
             std::string version);

private:
    std::string path_;
    store::Store store_;
    std::string kind_, target_, version_;
};

}  // namespace linkrate_cli
