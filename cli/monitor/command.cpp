#include "monitor/command.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include "base/clock.h"
#include "base/exit_status.h"
#include "history/html.h"
#include "monitor/endpoint/monitor_endpoint.h"
#include "monitor/monitor.h"
#include "store/store.h"

namespace linkrate_cli {
namespace {

// The page at `/` draws this much of the history; `linkrate history --html`
// draws any span.
constexpr std::int64_t kPageSpanSeconds = 90LL * 24 * 3600;
constexpr const char* kPageSpan = "the last 90 days";
// How often an open page reloads itself.
constexpr int kPageRefreshSeconds = 60;

// The history's page, made anew for each request from the store as it is
// now, so that reloading shows the runs since.
std::string page_of(const std::string& store_path) {
    const std::int64_t now = unix_now();
    store::RunQuery query;
    query.since_unix = now - kPageSpanSeconds;
    const store::Store store = store::Store::open(store_path, store::Store::Access::read);
    return history_page(store.runs(query), PageOptions{now, kPageSpan, kPageRefreshSeconds});
}

// A probe's target: anything the command line would take when the endpoint
// is on loopback; elsewhere only the monitor's own targets, so that whoever
// reaches the port cannot point the machine's tests at hosts of their
// choosing.
endpoint::RunnerAnswer probe(Monitor& monitor, bool loopback, const std::string& kind,
                             const std::string& text) {
    endpoint::RunnerAnswer answer;
    std::string error;
    const auto target = monitor_target(kind, text, error);
    if (!target) {
        answer.refused = error;
        return answer;
    }
    const auto& targets = monitor.options().targets;
    const bool own = std::any_of(targets.begin(), targets.end(), [&](const MonitorTarget& t) {
        return t.kind == kind && t.target == text;
    });
    if (!loopback && !own) {
        answer.refused = fmt::format(
            "{} is not one of the monitor's targets: an endpoint beyond loopback probes only "
            "those",
            text);
        return answer;
    }
    auto row = monitor.run_now(*target);
    if (!row) {
        answer.busy = true;
        return answer;
    }
    answer.row = std::move(*row);
    return answer;
}

std::shared_ptr<void> start_endpoint(const ListenAddress& address, Monitor& monitor,
                                     const std::string& store_path) {
    std::string error;
    const bool loopback = address.loopback;
    auto endpoint = endpoint::start_monitor_endpoint(
        address, [&monitor] { return monitor.state().snapshot(); },
        [&monitor, loopback](const std::string& kind, const std::string& target) {
            return probe(monitor, loopback, kind, target);
        },
        [store_path] { return page_of(store_path); }, error);
    if (!endpoint) {
        fmt::print(stderr, "linkrate: {}\n", error);
        return nullptr;
    }
    if (!loopback) {
        fmt::print(stderr,
                   "linkrate: serving on {}, beyond this machine: anyone who reaches it can read "
                   "the history and start tests of the monitor's targets\n",
                   address.text());
    }
    return std::shared_ptr<endpoint::MonitorEndpoint>(std::move(endpoint));
}

}  // namespace

int run_monitor_command(const MonitorOptions& options, const std::string& store_path, bool no_wait,
                        const std::string& version) {
    if (!options.listen) return run_monitor(options, store_path, no_wait, version);
    if (const char* why = endpoint::monitor_endpoint_unavailable()) {
        fmt::print(stderr, "linkrate: --listen: {}\n", why);
        return kExitUsage;
    }
    const ListenAddress address = *options.listen;
    return run_monitor(options, store_path, no_wait, version,
                       [address](Monitor& monitor, const std::string& where) {
                           return start_endpoint(address, monitor, where);
                       });
}

}  // namespace linkrate_cli
