#include "measure/commands.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>

#include "base/exit_status.h"
#include "measure/outcome.h"
#include "measure/record.h"
#include "output/csv.h"
#include "output/format.h"
#include "output/loaded_report.h"
#include "output/progress.h"
#include "output/report.h"
#include "output/ticks_log.h"
#include "probes/diagnose.h"
#include "probes/latency_probes.h"
#include "process/interrupt.h"
#include "system/network.h"
#include "tarnwell/linkrate.h"

namespace linkrate_cli {
namespace {

using SystemClock = std::chrono::system_clock;

bool draw_progress(const OutputOptions& out) { return !out.quiet && !out.no_progress; }

}  // namespace

int exit_status(Verdict verdict) {
    switch (verdict) {
        case Verdict::ok:
            return kExitOk;
        case Verdict::failed:
            return kExitFailed;
        case Verdict::stopped:
            return interrupt_exit_status();
    }
    return kExitFailed;
}

namespace {

// The library's record after a test, as text and as fields.
struct Record {
    std::string json;
    Result fields;
};

Record read_record() {
    Record record{read_record_json(), {}};
    if (auto fields = parse_result(record.json.c_str())) record.fields = *fields;
    return record;
}

// Adds what the program found out about the target to the first failure
// line of a failed run, and returns it; a stopped run is left as it is.
std::string add_cause(Outcome& outcome, const std::function<std::string()>& diagnose) {
    if (outcome.verdict != Verdict::failed || outcome.errors.empty()) return {};
    std::string cause = diagnose();
    if (!cause.empty()) outcome.errors.front() += " (" + cause + ")";
    return cause;
}

// The status once the run is in the history, when it is to be recorded.
int recorded(Recorder* recorder, const FinishedRun& run, int status) {
    return recorder != nullptr ? recorder->record(run, status) : status;
}

// Prints the outcome and picks the exit status. Messages go to stderr; stdout
// gets the JSON text, the CSV line or the table, whatever happened.
int report(Measured& measured, const OutputOptions& out) {
    Outcome& outcome = measured.shown;
    const std::string& json = measured.json;
    const auto started = measured.run.started;
    const LoadedRun& loaded = measured.run.loaded;
    for (const std::string& error : outcome.errors) fmt::print(stderr, "linkrate: {}\n", error);
    if (outcome.verdict == Verdict::stopped) {
        fmt::print(stderr, "linkrate: interrupted{}\n",
                   out.for_scripts() || out.quiet ? "" : "; results so far:");
    }
    const char* verdict = verdict_name(outcome.verdict);
    print_result(format_of(out), out.quiet,
                 {
                     .table =
                         [&] {
                             add_loaded_rows(outcome.rows, loaded);
                             return table_text(measured.server, outcome.rows);
                         },
                     .json = [&] { return json + "\n"; },
                     .csv =
                         [&] {
                             return (out.csv_header ? csv_header() : "") +
                                    csv_line(started, measured.target, json.c_str(), verdict);
                         },
                     .json_all = [&] { return json_all(json, loaded) + "\n"; },
                     .csv_all =
                         [&] {
                             return (out.csv_all_header ? csv_all_header() : "") +
                                    csv_all_line(started, measured.target, json.c_str(), verdict,
                                                 loaded);
                         },
                 });
    linkrate_cleanup();
    return exit_status(outcome.verdict);
}

// The running rate of each throughput phase's latest tick: what a phase that
// a stop cut short had measured so far. Written by the progress callback on
// the test's thread, read on it after the run.
std::atomic<double> g_download_so_far{0.0};
std::atomic<double> g_upload_so_far{0.0};
// The transfer under way, as the ticks say, for the loaded-latency probes.
std::atomic<Load> g_internet_load{Load::none};

void on_internet_tick(const char* phase, double value, std::int32_t percent) {
    const Phase tick = phase_of(phase);
    if (tick == Phase::download) g_download_so_far.store(value);
    if (tick == Phase::upload) g_upload_so_far.store(value);
    g_internet_load.store(tick == Phase::download ? Load::down
                          : tick == Phase::upload ? Load::up
                                                  : Load::none);
    Progress::on_tick(phase, value, percent);
}

// The full LAN run gives no ticks; its record names the test that last
// finished: after "ping" the download runs, after "download" the upload. A
// ping that failed leaves no phase, and then the download goes unprobed.
Load lan_load() {
    const auto record = parse_result(read_record_json().c_str());
    if (!record) return Load::none;
    switch (phase_of(record->phase)) {
        case Phase::ping:
            return Load::down;
        case Phase::download:
            return Load::up;
        default:
            return Load::none;
    }
}

// Stops the probes and takes their figures. The probes end here, with the
// HTTP handle and connection they keep, before the library's clean-up.
LoadedRun loaded_figures(std::unique_ptr<LoadedLatency> probes) {
    LoadedRun loaded;
    if (!probes) return loaded;
    probes->stop();
    loaded.probed = true;
    loaded.down = probes->figures(Load::down);
    loaded.up = probes->figures(Load::up);
    return loaded;
}

}  // namespace

int run_serve(int port, const OutputOptions& out) {
    linkrate_init();
    if (linkrate_start_server(port) != 0) {
        const std::string message = linkrate_last_error();
        const std::string cause = diagnose_bind(port);
        fmt::print(stderr, "linkrate: serve on port {}: {}{}\n", port, message,
                   cause.empty() ? "" : " (" + cause + ")");
        linkrate_cleanup();
        return kExitFailed;
    }
    if (!out.quiet) {
        fmt::print("Serving LAN tests on port {} (all IPv4 addresses). Press Ctrl-C to stop.\n",
                   port);
        std::fflush(stdout);
    }
    wait_for_interrupt();
    linkrate_stop_server();
    linkrate_cleanup();
    if (!out.quiet) fmt::print("Server stopped.\n");
    // A service manager reads any other status after SIGTERM as a failure.
    return 0;
}

Measured measure_lan(LanTest test, const Endpoint& endpoint, int count_or_duration,
                     const OutputOptions& out) {
    const auto started_at = SystemClock::now();
    // The record starts from zero, so a figure still at 0 afterwards is a test
    // that measured nothing.
    linkrate_init();
    const char* host = endpoint.host.c_str();
    const int port = endpoint.port;

    LanRun run;
    run.test = test;
    run.target = fmt::format("{}:{}", endpoint.host, endpoint.port);
    run.duration_ms = count_or_duration;
    // A signal during the set-up (the server start of `demo`) stops the run
    // before its first test.
    run.started = !interrupted();
    std::unique_ptr<LoadedLatency> probes;
    if (run.started) {
        Progress progress(ProgressKind::lan, test, count_or_duration, draw_progress(out),
                          interrupted);
        if (test == LanTest::full && out.loaded) {
            probes = std::make_unique<LoadedLatency>(lan_ping_probe(endpoint.host, port), lan_load);
        }
        const TestCall call;
        switch (test) {
            case LanTest::ping:
                run.returned = linkrate_ping(host, port, count_or_duration);
                break;
            case LanTest::download:
                run.returned = linkrate_download(host, port, count_or_duration);
                break;
            case LanTest::upload:
                run.returned = linkrate_upload(host, port, count_or_duration);
                break;
            case LanTest::full:
                linkrate_run_all(host, port, count_or_duration);
                break;
        }
        progress.stop();
    }
    const LoadedRun loaded = loaded_figures(std::move(probes));
    run.stopped = interrupted();
    Record record = read_record();
    run.record = record.fields;
    run.last_error = linkrate_last_error();
    Outcome outcome = judge_lan(run);
    Measured measured{{started_at, outcome, record.fields, loaded, {}},
                      outcome,
                      std::move(record.json),
                      run.target,
                      run.target};
    measured.run.cause =
        add_cause(measured.shown, [&] { return diagnose_lan(endpoint.host, endpoint.port); });
    return measured;
}

int run_lan(LanTest test, const Endpoint& endpoint, int count_or_duration, const OutputOptions& out,
            Recorder* recorder) {
    Measured measured = measure_lan(test, endpoint, count_or_duration, out);
    const int status = report(measured, out);
    return recorded(recorder, measured.run, status);
}

Measured measure_internet(const std::string& url, const OutputOptions& out) {
    const auto started_at = SystemClock::now();
    linkrate_init();
    InternetRun run;
    run.target = url;
    // The figures so far are this run's alone: a monitor makes many runs in
    // one process.
    g_download_so_far.store(0.0);
    g_upload_so_far.store(0.0);
    std::unique_ptr<LoadedLatency> probes;
    {
        Progress progress(ProgressKind::internet, LanTest::full, 0, draw_progress(out),
                          interrupted);
        g_internet_load.store(Load::none);
        if (out.loaded) {
            probes = std::make_unique<LoadedLatency>(internet_empty_probe(url),
                                                     [] { return g_internet_load.load(); });
        }
        linkrate_set_tick(on_internet_tick);
        // A signal before the run leaves it at the start: nothing measured.
        run.returned = -1;
        if (!interrupted()) {
            const TestCall call;
            run.returned = linkrate_internet_run(url.c_str());
        }
        linkrate_set_tick(nullptr);
        g_internet_load.store(Load::none);
        progress.stop();
    }
    const LoadedRun loaded = loaded_figures(std::move(probes));
    run.stopped = interrupted();
    run.download_so_far = g_download_so_far.load();
    run.upload_so_far = g_upload_so_far.load();
    Record record = read_record();
    run.record = record.fields;
    run.last_error = linkrate_last_error();
    const std::string server =
        phase_of(record.fields.phase) == Phase::idle ? url : record.fields.server;
    Outcome outcome = judge_internet(run);
    Measured measured{{started_at, outcome, record.fields, loaded, {}},
                      outcome,
                      std::move(record.json),
                      server,
                      url};
    measured.run.cause = add_cause(measured.shown, [&] { return diagnose_internet(url); });
    return measured;
}

int run_internet(const std::string& url, const OutputOptions& out, Recorder* recorder) {
    if (!out.ticks_path.empty() && !ticks_log_open(out.ticks_path)) {
        fmt::print(stderr, "linkrate: cannot write ticks file '{}'\n", out.ticks_path);
        return kExitFailed;
    }
    Measured measured = measure_internet(url, out);
    // The run goes on when the ticks cannot be written; the result is printed
    // all the same, and the exit status says that something asked for is missing.
    const std::string ticks_error = ticks_log_close();
    if (!ticks_error.empty()) fmt::print(stderr, "linkrate: {}\n", ticks_error);
    const int status = report(measured, out);
    return recorded(recorder, measured.run,
                    status == 0 && !ticks_error.empty() ? kExitFailed : status);
}

int run_demo(int duration_ms, const OutputOptions& out, Recorder* recorder) {
    linkrate_init();
    // Another program may take the free port before the server binds it.
    int port = -1;
    for (int attempt = 0; attempt < 10 && port < 0 && !interrupted(); ++attempt) {
        int candidate = sys::free_loopback_port();
        if (candidate > 0 && linkrate_start_server(candidate) == 0) port = candidate;
    }
    if (port < 0 && !interrupted()) {
        fmt::print(stderr, "linkrate: built-in server on 127.0.0.1: {}\n", linkrate_last_error());
        linkrate_cleanup();
        return kExitFailed;
    }
    if (!out.for_scripts() && !out.quiet && port > 0) {
        fmt::print("linkrate {}: built-in server on 127.0.0.1:{}, full LAN test...\n",
                   linkrate_version(), port);
        std::fflush(stdout);
    }
    // run_lan's cleanup stops the server.
    return run_lan(LanTest::full, Endpoint{"127.0.0.1", port > 0 ? port : 0}, duration_ms, out,
                   recorder);
}

}  // namespace linkrate_cli
