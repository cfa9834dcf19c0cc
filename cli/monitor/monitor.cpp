#include "monitor/monitor.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <system_error>

#include "base/clock.h"
#include "base/exit_status.h"
#include "monitor/schedule.h"
#include "output/format.h"
#include "process/interrupt.h"
#include "process/test_lock.h"

namespace linkrate_cli {
namespace {

using SystemClock = std::chrono::system_clock;

void add_figure(std::string& text, const char* name, const std::optional<double>& value,
                const char* unit) {
    if (!value) return;
    text += fmt::format("{}{} {:.2f} {}", text.empty() ? "" : ", ", name, *value, unit);
}

// The run's line: start, target, outcome, time taken, then the figures or
// the failure.
std::string run_line(SystemClock::time_point started, const Turn& turn) {
    const store::RunRow& row = turn.row;
    std::string details;
    if (row.outcome == "failed" && !turn.errors.empty()) {
        details = turn.errors.front();
    } else {
        add_figure(details, "ping", row.ping_ms, "ms");
        add_figure(details, "jitter", row.jitter_ms, "ms");
        add_figure(details, "download", row.download_mbps, "Mbit/s");
        add_figure(details, "upload", row.upload_mbps, "Mbit/s");
        add_figure(details, "loaded down", row.down.median_ms, "ms");
        add_figure(details, "loaded up", row.up.median_ms, "ms");
    }
    return fmt::format("{} {} {} {} {:.3f} s{}{}", utc_millis(started), row.kind, row.target,
                       row.outcome, turn.seconds, details.empty() ? "" : ": ", details);
}

// The command's environment: what happened, for a script to act on.
std::vector<std::pair<std::string, std::string>> alert_environment(const AlertEvent& e) {
    return {
        {"LINKRATE_ALERT_STATE", e.recovered ? "recovered" : "alert"},
        {"LINKRATE_ALERT_TARGET", e.target},
        {"LINKRATE_ALERT_KIND", e.kind},
        {"LINKRATE_ALERT_RULE", e.rule->text},
        {"LINKRATE_ALERT_VALUE", e.value ? fmt::format("{}", *e.value) : std::string()},
        {"LINKRATE_ALERT_RUNS", std::to_string(e.runs)},
        {"LINKRATE_ALERT_TIME", e.time},
        {"LINKRATE_ALERT_OUTCOME", e.outcome},
    };
}

}  // namespace

Monitor::Monitor(MonitorOptions options, store::Store store, std::string store_path, bool no_wait,
                 RunTarget run_target)
    : options_(std::move(options)),
      store_path_(std::move(store_path)),
      no_wait_(no_wait),
      run_target_(std::move(run_target)),
      store_(std::move(store)),
      alerts_(options_.alerts, options_.alert_after) {
    for (const MonitorTarget& t : options_.targets) state_.add_target(t.kind, t.target);
}

Monitor::~Monitor() { finish(1); }

Monitor::Ran Monitor::run_locked(const MonitorTarget& target, int wait_ms, store::RunRow* row) {
    // The machine's lock is taken after the monitor's own flag, and both are
    // given back before anything else waits.
    sys::MachineLock lock;
    std::string message;
    const LockResult taken = take_test_lock(lock, wait_ms, message);
    if (taken == LockResult::interrupted) return Ran::stopped;
    if (taken == LockResult::failed) {
        fmt::print(stderr, "linkrate: {}\n", message);
        return Ran::lock_failed;
    }
    if (taken == LockResult::busy) {
        // Not recorded: the target was not tried, so it did not fail. A probe
        // on demand hears "busy" from its caller instead.
        if (row == nullptr) {
            fmt::print(stderr, "linkrate: skipped {} {}: {}\n", target.kind, target.target,
                       message);
        }
        return Ran::skipped;
    }
    const auto started = SystemClock::now();
    const Turn turn = run_target_(target);
    lock.release();
    print_result(Format::line, false, {.line = [&] { return run_line(started, turn) + "\n"; }});
    keep_record(turn);
    if (row != nullptr) *row = turn.row;
    return turn.row.outcome == "stopped" ? Ran::stopped : Ran::done;
}

void Monitor::keep_record(const Turn& turn) {
    std::vector<AlertEvent> events;
    {
        const std::lock_guard hold(record_mutex_);
        try {
            store_.append(turn.row);
        } catch (const store::StoreError& e) {
            // The monitor goes on: a run it could not keep is still counted.
            fmt::print(stderr, "linkrate: cannot record the run in {}: {}\n", store_path_,
                       e.what());
            row_lost_ = true;
        }
        events = alerts_.observe(turn.row);
    }
    state_.file(turn.row);
    for (const AlertEvent& event : events) {
        fmt::print(stderr, "linkrate: {}\n", Alerts::describe(event));
        std::fflush(stderr);
        if (!options_.on_alert.empty()) start_alert_command(event);
    }
}

void Monitor::start_alert_command(const AlertEvent& event) {
    auto command = std::make_shared<sys::ShellCommand>();
    std::string error;
    if (!command->start(options_.on_alert, alert_environment(event), error)) {
        fmt::print(stderr, "linkrate: --on-alert: {}\n", error);
        return;
    }
    // Watched on a thread of its own, so the schedule never waits for it:
    // ended with its group after the time limit, or when the monitor stops.
    const std::lock_guard hold(commands_mutex_);
    try {
        commands_.emplace_back(watch_command, command);
    } catch (const std::system_error& e) {
        // No thread to watch it: it is ended at once rather than left unwatched.
        fmt::print(stderr, "linkrate: --on-alert: {}\n", e.what());
    }
}

void Monitor::watch_command(const std::stop_token& stop,
                            const std::shared_ptr<sys::ShellCommand>& command) {
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kAlertCommandLimitMs);
    // An interrupt ends it with the monitor, also while the monitor
    // waits for it at its end.
    while (!stop.stop_requested() && !interrupted() && std::chrono::steady_clock::now() < until) {
        if (command->wait(50)) return;
    }
    if (command->running() && !stop.stop_requested() && !interrupted()) {
        fmt::print(stderr, "linkrate: --on-alert: the command was ended after {} s\n",
                   kAlertCommandLimitMs / 1000);
    }
    command->kill();
}

void Monitor::prune() {
    if (!options_.keep_seconds) return;
    const auto now = unix_now();
    const std::lock_guard hold(record_mutex_);
    try {
        store_.prune(now - *options_.keep_seconds);
    } catch (const store::StoreError& e) {
        fmt::print(stderr, "linkrate: cannot prune the run history in {}: {}\n", store_path_,
                   e.what());
    }
}

int Monitor::finish(int status) {
    std::vector<std::jthread> commands;
    {
        const std::lock_guard hold(commands_mutex_);
        commands.swap(commands_);
    }
    // A monitor that is stopped ends its commands with it; one that is done
    // lets them finish within their limit.
    if (status != kExitOk && status != kExitStoreFailed) {
        for (std::jthread& command : commands) command.request_stop();
    }
    // Joined here: a jthread's destructor would ask it to stop first.
    for (std::jthread& command : commands) command.join();
    return status;
}

int Monitor::run() {
    using Clock = Schedule::Clock;
    const Clock::duration period = std::chrono::seconds(options_.every_seconds);
    Schedule schedule(period, Clock::now(), system_random());
    const int wait_ms = no_wait_ ? 0 : kLockWaitMs;
    for (std::int64_t round = 1;; ++round) {
        for (const MonitorTarget& target : options_.targets) {
            if (interrupted()) return finish(interrupt_exit_status());
            // An on-demand run under way: this one waits for it.
            bool expected = false;
            while (!running_.compare_exchange_strong(expected, true)) {
                expected = false;
                if (wait_for_interrupt_for(std::chrono::milliseconds(100))) {
                    return finish(interrupt_exit_status());
                }
            }
            const Ran ran = run_locked(target, wait_ms, nullptr);
            running_.store(false);
            if (ran == Ran::stopped) return finish(interrupt_exit_status());
            if (ran == Ran::lock_failed) return finish(kExitBusy);
        }
        prune();
        if (options_.rounds && round >= *options_.rounds) break;
        const Clock::time_point next = schedule.next(Clock::now());
        const auto pause = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
        if (pause.count() > 0 && wait_for_interrupt_for(pause)) {
            return finish(interrupt_exit_status());
        }
    }
    bool lost = false;
    {
        const std::lock_guard hold(record_mutex_);
        lost = row_lost_;
    }
    const int status = finish(lost ? kExitStoreFailed : kExitOk);
    // Stopped while it waited for its alert commands: stopped all the same.
    return interrupted() ? interrupt_exit_status() : status;
}

std::optional<store::RunRow> Monitor::run_now(const std::string& kind, const std::string& target) {
    const MonitorTarget* found = nullptr;
    for (const MonitorTarget& t : options_.targets) {
        if (t.kind == kind && t.target == target) found = &t;
    }
    if (found == nullptr) return std::nullopt;
    return run_now(*found);
}

std::optional<store::RunRow> Monitor::run_now(const MonitorTarget& target) {
    if (interrupted()) return std::nullopt;
    bool expected = false;
    if (!running_.compare_exchange_strong(expected, true)) return std::nullopt;
    store::RunRow row;
    const Ran ran = run_locked(target, 0, &row);
    running_.store(false);
    if (ran != Ran::done && ran != Ran::stopped) return std::nullopt;
    return row;
}

int run_monitor(const MonitorOptions& options, const std::string& store_path, bool no_wait,
                const std::string& version, const MonitorCompanion& companion) {
    std::string where = store_path;
    std::optional<store::Store> store;
    try {
        if (where.empty()) where = store::default_path();
        store = store::Store::open(where, store::Store::Access::write);
    } catch (const store::StoreError& e) {
        fmt::print(stderr, "linkrate: cannot record the run in {}: {}\n",
                   where.empty() ? "the run history" : where, e.what());
        return kExitStoreFailed;
    }
    const int duration_ms = options.duration_ms;
    Monitor monitor(options, std::move(*store), where, no_wait,
                    [duration_ms, version](const MonitorTarget& target) {
                        return run_turn(target, duration_ms, version);
                    });
    std::shared_ptr<void> beside;
    if (companion) {
        beside = companion(monitor, where);
        if (!beside) return kExitFailed;
    }
    return monitor.run();
}

}  // namespace linkrate_cli
