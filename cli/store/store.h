// The run history: one SQLite file that keeps a row per recorded run, and
// what the program (and later a scheduler of runs) does with it: open and
// bring up to date, append a run, query runs. Summaries over the runs are in
// summaries.h. A figure that was not measured is kept as nothing (SQL NULL,
// an empty optional here), never as 0.
//
// The SQLite code is built only where SQLite is (not for Windows): the
// other build has every function here, and history_unavailable() says why
// they fail.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace linkrate_cli::store {

// The loaded-latency figures of one direction. A direction without a probe
// filed under it has none of them.
struct LoadedRow {
    std::optional<std::int64_t> probes;  // sent and filed: answered + lost
    std::optional<std::int64_t> lost;
    std::optional<double> p10_ms;  // of the answered probes
    std::optional<double> median_ms;
    std::optional<double> p90_ms;
};

// One recorded run.
struct RunRow {
    std::int64_t id = 0;                // given by the store when appended
    std::string time;                   // the run's start, UTC: 2024-05-01T12:34:56Z
    std::int64_t unix_time = 0;         // the same, in seconds since 1970 (for queries)
    std::string kind;                   // the kind's name: "lan" or "internet"
    std::string target;                 // as the user gave it ("demo" for the demo)
    std::optional<std::string> server;  // what the library recorded
    std::string outcome;                // "ok", "failed" or "stopped"
    std::optional<double> ping_ms;
    std::optional<double> jitter_ms;
    std::optional<double> download_mbps;
    std::optional<double> upload_mbps;
    std::optional<std::int64_t> duration_ms;
    LoadedRow down;
    LoadedRow up;
    std::vector<std::string> errors;   // the failure lines, without the cause
    std::optional<std::string> cause;  // what the program found out by itself
    std::string program_version;
};

// Calls visit(name, member) for every member of `row` but its id, in the
// store's column order. The names are the store's columns and the keys and
// header of the history's JSON and CSV, units included.
template <class Row, class Visit>
void for_each_field(Row& row, Visit&& visit) {
    visit("time", row.time);
    visit("unix_time", row.unix_time);
    visit("kind", row.kind);
    visit("target", row.target);
    visit("server", row.server);
    visit("outcome", row.outcome);
    visit("ping_ms", row.ping_ms);
    visit("jitter_ms", row.jitter_ms);
    visit("download_mbps", row.download_mbps);
    visit("upload_mbps", row.upload_mbps);
    visit("duration_ms", row.duration_ms);
    visit("loaded_down_probes", row.down.probes);
    visit("loaded_down_lost", row.down.lost);
    visit("loaded_down_p10_ms", row.down.p10_ms);
    visit("loaded_down_ms", row.down.median_ms);
    visit("loaded_down_p90_ms", row.down.p90_ms);
    visit("loaded_up_probes", row.up.probes);
    visit("loaded_up_lost", row.up.lost);
    visit("loaded_up_p10_ms", row.up.p10_ms);
    visit("loaded_up_ms", row.up.median_ms);
    visit("loaded_up_p90_ms", row.up.p90_ms);
    visit("errors", row.errors);
    visit("cause", row.cause);
    visit("program_version", row.program_version);
}

// Which runs a query returns; an empty member matches every run.
struct RunQuery {
    std::optional<std::int64_t> since_unix;  // started at or after
    std::optional<std::string> target;
    std::optional<std::string> kind;
};

// A store that cannot be opened, read or written; what() says why, in words
// that follow "cannot record the run in PATH: ".
class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The schema version this program writes (PRAGMA user_version).
inline constexpr int kSchemaVersion = 1;

// How long a store waits for another process's write to end.
inline constexpr int kBusyTimeoutMs = 5000;

// Null when this build keeps a history; otherwise why it does not.
const char* history_unavailable();

// The default store: history.sqlite in the state folder's linkrate/
// (sys::state_directory()). Throws StoreError when there is no home.
std::string default_path();

class Store {
public:
    enum class Access {
        // The store created when missing (its folder too, for the user
        // alone) and brought up to this schema; fails unless it can be written.
        write,
        // Nothing created or written: a missing store is an empty one.
        read,
    };

    // Throws StoreError: a path that is a folder or a file of something
    // else (left as it is), a store of a newer schema, one that cannot be
    // written (Access::write), a full disk.
    static Store open(const std::string& path, Access access);

    Store(Store&&) noexcept;
    Store& operator=(Store&&) noexcept;
    ~Store();

    // Appends `row` in one transaction and returns its id. Throws StoreError.
    std::int64_t append(const RunRow& row);

    // The runs that match, oldest first. Throws StoreError.
    std::vector<RunRow> runs(const RunQuery& query) const;

    // Removes the runs that started before `before_unix` (seconds since
    // 1970) and returns how many. Throws StoreError.
    std::int64_t prune(std::int64_t before_unix);

    // The store's schema version (0: a new, empty store).
    int schema_version() const;

private:
    struct Impl;
    explicit Store(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace linkrate_cli::store
