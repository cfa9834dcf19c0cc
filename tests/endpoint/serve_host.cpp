// The monitor's endpoint with fixed data, for the tests that scrape it with
// a real Prometheus: a snapshot of four targets (a complete LAN run, a
// failed internet run, a target with an awkward name, one with no run yet)
// and a runner that answers at once (target "fail.example": a failed run;
// anything else: a complete one). It listens on a free loopback port, prints
// "http://127.0.0.1:PORT" once it serves, and runs until SIGTERM or SIGINT.
#include <signal.h>

#include <cstdio>
#include <string>

#include "monitor/endpoint/monitor_endpoint.h"
#include "sample_run.h"
#include "test_support.h"

namespace {

using linkrate_cli::MonitorSnapshot;
using linkrate_cli::store::RunRow;

RunRow run(const std::string& kind, const std::string& target, bool ok) {
    return linkrate::test::sample_run(kind, target, ok ? "ok" : "failed");
}

MonitorSnapshot snapshot() {
    return {{
        {"lan", "192.0.2.10", run("lan", "192.0.2.10", true), 5, 1},
        {"internet", "http://fail.example/", run("internet", "http://fail.example/", false), 3, 3},
        {"lan", "a \"b\" \\c", run("lan", "a \"b\" \\c", true), 1, 0},
        {"internet", "http://later.example/", std::nullopt, 0, 0},
    }};
}

}  // namespace

int main() {
    // Blocked before any thread starts, so only sigwait() takes them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    linkrate_cli::endpoint::ProbeSettings settings;
    // The runner answers at once: any scrape deadline fits.
    for (auto& [kind, times] : settings.kind_times) times.estimate = std::chrono::milliseconds(0);
    std::unique_ptr<linkrate_cli::endpoint::MonitorEndpoint> endpoint;
    linkrate_cli::ListenAddress address;
    std::string error;
    for (int attempt = 0; attempt < 20 && !endpoint; ++attempt) {
        address.port = linkrate::test::free_port();
        endpoint = linkrate_cli::endpoint::start_monitor_endpoint(
            address, snapshot,
            [](const std::string& kind, const std::string& target) {
                return linkrate_cli::endpoint::RunnerAnswer{
                    false, run(kind, target, target != "fail.example"), {}};
            },
            {}, error, settings);
    }
    if (!endpoint) {
        std::fprintf(stderr, "serve_host: %s\n", error.c_str());
        return 1;
    }
    std::printf("http://%s\n", address.text().c_str());
    std::fflush(stdout);
    int signal_number = 0;
    sigwait(&stop, &signal_number);
    return 0;
}
