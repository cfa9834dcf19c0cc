/*
 * Turns a finished run into its row in the run history and appends it to the store through a
 * Recorder. run_row keeps a figure only when the outcome's row with that label was measured, and
 * fills the loaded columns only for a probed run. Recorder::open resolves the path and opens the
 * store for writing; on a StoreError it prints the reason and returns null. record then appends
 * one row per call and turns a failed write into kExitStoreFailed.
 */
#include "measure/record.h"

#include <fmt/format.h>

#include <cstdio>

#include "base/clock.h"
#include "output/csv.h"

namespace linkrate_cli {
namespace {

// Only the first row with the label decides, and a label absent from the outcome counts as not
// measured, so its column stays NULL.
bool measured(const Outcome& outcome, const char* label) {
    for (const Row& row : outcome.rows) {
        if (row.label == label) return row.state == RowState::measured;
    }
    return false;
}

std::optional<double> if_measured(const Outcome& outcome, const char* label, double value) {
    if (!measured(outcome, label)) return std::nullopt;
    return value;
}

store::LoadedRow loaded_row(const LoadedRun& loaded, const LoadedFigures& f) {
    store::LoadedRow row;
    // An unprobed run, or a direction with no probes, gets the row as it was default-constructed.
    if (!loaded.probed || f.probes == 0) return row;
    row.probes = f.probes;
    row.lost = f.lost;
    // The percentiles need an answered probe; with none, probes and lost are still kept.
    if (f.answered() > 0) {
        row.p10_ms = f.p10_ms;
        row.median_ms = f.median_ms;
        row.p90_ms = f.p90_ms;
    }
    return row;
}

void say_not_recorded(const std::string& path, const std::string& reason) {
    fmt::print(stderr, "linkrate: cannot record the run in {}: {}\n", path, reason);
}

}  // namespace

store::RunRow run_row(const FinishedRun& run, const std::string& kind, const std::string& target,
                      const std::string& version) {
    store::RunRow row;
    row.time = utc_time(run.started);
    row.unix_time = unix_seconds(run.started);
    row.kind = kind;
    row.target = target;
    // An idle record's server is a placeholder: the run recorded none.
    if (phase_of(run.record.phase) != Phase::idle && !run.record.server.empty()) {
        row.server = run.record.server;
    }
    row.outcome = verdict_name(run.outcome.verdict);
    const Outcome& o = run.outcome;
    const Result& r = run.record;
    row.ping_ms = if_measured(o, "Latency", r.ping_ms);
    row.jitter_ms = if_measured(o, "Jitter", r.jitter_ms);
    row.download_mbps = if_measured(o, "Download", r.download_mbps);
    row.upload_mbps = if_measured(o, "Upload", r.upload_mbps);
    // A run that measured only latency leaves the duration empty, even when its Duration row was
    // measured.
    if ((row.download_mbps || row.upload_mbps) && measured(o, "Duration")) {
        row.duration_ms = r.duration_ms;
    }
    row.down = loaded_row(run.loaded, run.loaded.down);
    row.up = loaded_row(run.loaded, run.loaded.up);
    row.errors = o.errors;
    if (!run.cause.empty()) row.cause = run.cause;
    row.program_version = version;
    return row;
}

Recorder::Recorder(std::string path, store::Store store, std::string kind, std::string target,
                   std::string version)
    : path_(std::move(path)),
      store_(std::move(store)),
      kind_(std::move(kind)),
      target_(std::move(target)),
      version_(std::move(version)) {}

std::unique_ptr<Recorder> Recorder::open(const std::string& path, std::string kind,
                                         std::string target, std::string version) {
    std::string where = path;
    try {
        // The default is resolved inside the try, so a StoreError it throws is reported like a
        // failed open.
        if (where.empty()) where = store::default_path();
        store::Store store = store::Store::open(where, store::Store::Access::write);
        return std::make_unique<Recorder>(where, std::move(store), std::move(kind),
                                          std::move(target), std::move(version));
    } catch (const store::StoreError& e) {
        // where is still empty when resolving the default failed, so the message names the run
        // history instead.
        say_not_recorded(where.empty() ? "the run history" : where, e.what());
        return nullptr;
    }
}

// On success the caller's status passes through unchanged, so recording alters the exit status
// only when the append throws.
int Recorder::record(const FinishedRun& run, int status) {
    try {
        store_.append(run_row(run, kind_, target_, version_));
        return status;
    } catch (const store::StoreError& e) {
        say_not_recorded(path_, e.what());
        return kExitStoreFailed;
    }
}

}  // namespace linkrate_cli
