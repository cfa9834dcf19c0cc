// `linkrate monitor`: its targets run one after another every period (see
// schedule.h), each run under the machine's test lock, recorded in the
// store, filed in a MonitorState, a line each on stdout, and counted
// against the alert thresholds (alerts.h). A server of the monitor's state
// runs beside it on threads of its own: state() for the figures, run_now()
// for a probe on demand.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "monitor/alerts.h"
#include "monitor/endpoint/monitor_state.h"
#include "monitor/monitor_options.h"
#include "monitor/turn.h"
#include "store/store.h"
#include "system/system.h"

namespace linkrate_cli {

// How long an --on-alert command may run before its group is ended.
inline constexpr int kAlertCommandLimitMs = 30000;

class Monitor {
public:
    // One run of a target; run_turn() but in tests.
    using RunTarget = std::function<Turn(const MonitorTarget&)>;

    Monitor(MonitorOptions options, store::Store store, std::string store_path, bool no_wait,
            RunTarget run_target);
    ~Monitor();
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    // Runs the rounds until --rounds are done (then 0, or 3 when a run could
    // not be recorded) or an interrupt arrives (130 or 143, after recording
    // the run it stopped); 4 when the machine's test lock cannot be used.
    int run();

    // Every target's latest run and counts; safe from any thread.
    MonitorState& state() { return state_; }

    // Runs the target now, when no other run of this monitor is under way and
    // the machine's test lock is free, and returns its row (recorded, filed,
    // counted like any); nothing when busy or not one of the targets. It does
    // not wait.
    std::optional<store::RunRow> run_now(const std::string& kind, const std::string& target);
    // The same for any target, one of the monitor's or not.
    std::optional<store::RunRow> run_now(const MonitorTarget& target);

    const MonitorOptions& options() const { return options_; }

private:
    enum class Ran { done, skipped, stopped, lock_failed };
    // One run of `target` under the monitor's own flag and the machine's
    // lock, waiting up to `wait_ms` for the lock.
    Ran run_locked(const MonitorTarget& target, int wait_ms, store::RunRow* row);
    void keep_record(const Turn& turn);
    void start_alert_command(const AlertEvent& event);
    // Waits for the command within its time limit, then ends its group; an
    // interrupt or a stop request ends it at once.
    static void watch_command(const std::stop_token& stop,
                              const std::shared_ptr<sys::ShellCommand>& command);
    void prune();
    // Ends or waits for the alert commands still running, as `status` asks.
    int finish(int status);

    MonitorOptions options_;
    std::string store_path_;
    bool no_wait_;
    RunTarget run_target_;
    MonitorState state_;
    std::atomic<bool> running_{false};  // a run of this monitor is under way
    std::mutex record_mutex_;           // the store and the alert counts
    store::Store store_;
    Alerts alerts_;
    bool row_lost_ = false;  // under record_mutex_
    std::mutex commands_mutex_;
    std::vector<std::jthread> commands_;  // the --on-alert commands' watchers
};

// What serves a monitor beside its rounds (its HTTP endpoint): started with
// the monitor and the path of its store before the first round, and kept
// until the rounds end. Null when it could not start, after saying why on
// stderr.
using MonitorCompanion =
    std::function<std::shared_ptr<void>(Monitor& monitor, const std::string& store_path)>;

// `linkrate monitor`: opens the store (exit 3 when it cannot), starts the
// companion if there is one (exit 1 when it cannot) and runs.
int run_monitor(const MonitorOptions& options, const std::string& store_path, bool no_wait,
                const std::string& version, const MonitorCompanion& companion = {});

}  // namespace linkrate_cli
