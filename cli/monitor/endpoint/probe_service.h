// /probe?kind=KIND&target=...: a test of one target on demand, for
// Prometheus' multi-target pattern. The run itself is the monitor's, through
// an injected runner; this service decides when to ask for one:
//   - one run at a time per kind and target: concurrent probes of the same
//     target wait for the run under way and share its result;
//   - within the kind's minimum interval after a run, its result is served
//     again (linkrate_probe_cached 1; its timestamp says when it ran);
//   - a run whose expected length (the target's last run as this service
//     timed it, or the kind's estimate) does not fit the scrape's deadline
//     (X-Prometheus-Scrape-Timeout-Seconds, else the default) is not
//     started: the answer is the cached result, or 503;
//   - when the runner says the machine is busy with another run, the cached
//     result, or 503.
// answer() is called on the HTTP server's threads, any number at once. The
// runner is called with no lock held, on the thread of the probe that
// started the run.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "store/store.h"

namespace linkrate_cli::endpoint {

// What the runner did with a request for a run.
struct RunnerAnswer {
    // Another run of the process holds the machine: no run was made.
    bool busy = false;
    // The run, when one was made (its outcome "ok", "failed" or "stopped").
    store::RunRow row;
    // Why the target was not tested, when it is not one (a malformed host or
    // URL, or a target this endpoint may not test): no run was made, and the
    // probe answers 400 with this text.
    std::string refused;
};

// Runs one test of `target` (of the kind named `kind`) and returns when it
// has ended. It must end its run when the program is stopping. The target is
// the probe's query argument, checked only for its size and for control
// characters: the runner reads it as it reads a target of the command line.
using ProbeRunner = std::function<RunnerAnswer(const std::string& kind, const std::string& target)>;

using ProbeClock = std::function<std::chrono::steady_clock::time_point()>;

// A kind's minimum interval between runs of one target, and how long a run
// is expected to take before a first run of the target has shown it.
struct KindTimes {
    std::chrono::milliseconds min_interval;
    std::chrono::milliseconds estimate;
};

// Every kind's times as the kinds' table gives them, by the kind's name.
std::map<std::string, KindTimes> kind_times_of_kinds();

struct ProbeSettings {
    std::map<std::string, KindTimes> kind_times = kind_times_of_kinds();
    // The deadline when a scrape does not say its own.
    std::chrono::milliseconds default_deadline{std::chrono::seconds(10)};
    // What a deadline keeps back for the answer to travel.
    std::chrono::milliseconds margin{500};
    // The most targets remembered; past it the one probed longest ago is
    // forgotten (any target can be asked for, so this bounds the memory).
    std::size_t max_targets = 256;
    // The clock of the intervals and the run lengths (steady_clock::now when
    // empty); tests set their own.
    ProbeClock clock;
    // Called when a probe starts waiting for a run under way, with no lock
    // held; tests use it to know that a probe joined.
    std::function<void()> on_join;
};

// A probe's request: its query arguments and the scrape's deadline header,
// each empty when absent.
struct ProbeRequest {
    std::optional<std::string> kind;
    std::optional<std::string> target;
    std::optional<std::string> scrape_timeout;
};

struct ProbeAnswer {
    int status = 200;  // 200, 400 (a bad request), 503 (no result to give)
    std::string content_type;
    std::string body;
};

class ProbeService {
public:
    explicit ProbeService(ProbeRunner runner, ProbeSettings settings = {});
    ProbeService(const ProbeService&) = delete;
    ProbeService& operator=(const ProbeService&) = delete;

    ProbeAnswer answer(const ProbeRequest& request);

private:
    using Clock = std::chrono::steady_clock;
    using Key = std::pair<std::string, std::string>;  // kind, target

    struct Entry {
        std::optional<store::RunRow> last;           // the latest run that ended ok or failed
        Clock::time_point measured_at;               // when it ended, on the service's clock
        std::optional<Clock::duration> length;       // how long it took
        std::shared_future<RunnerAnswer> in_flight;  // valid while a run goes on
        Clock::time_point last_asked;
    };

    Clock::time_point now() const;
    Entry* entry_locked(const Key& key);
    ProbeAnswer run(const Key& key, std::promise<RunnerAnswer> promise);
    ProbeAnswer from_run(const Key& key, const RunnerAnswer& ran);
    ProbeAnswer cached_or(const Key& key, const std::string& why);

    ProbeRunner runner_;
    ProbeSettings settings_;
    std::mutex mutex_;  // guards entries_
    std::map<Key, Entry> entries_;
};

}  // namespace linkrate_cli::endpoint
