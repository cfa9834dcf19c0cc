// The monitor's HTTP endpoint, the program's one door to it:
//   /metrics  every target's latest scheduled run (metrics_text.h)
//   /probe    a test of one target on demand (probe_service.h)
//   /         a page from the monitor, when it gives one (else 404)
// Built where the run history is and libmicrohttpd is found; elsewhere
// start_monitor_endpoint() fails with monitor_endpoint_unavailable().
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "args/listen_address.h"
#include "monitor/endpoint/monitor_state.h"
#include "monitor/endpoint/probe_service.h"

namespace linkrate_cli::endpoint {

// Called on the endpoint's threads, any number at once, with no lock of the
// endpoint's held.
using SnapshotSource = std::function<MonitorSnapshot()>;
using PageSource = std::function<std::string()>;  // an HTML page

// The running endpoint; it stops when destroyed, after the requests being
// answered have ended (a /probe's run included: the runner must end its run
// when the program is stopping).
class MonitorEndpoint {
public:
    virtual ~MonitorEndpoint() = default;
};

// Null when this build serves the endpoint; otherwise why it does not.
const char* monitor_endpoint_unavailable();

// Listens on `address` and serves from then on. Returns null with `error`
// set when it cannot ("cannot listen on 127.0.0.1:9109: address already in
// use"), or when the build has no endpoint. `page` may be empty.
std::unique_ptr<MonitorEndpoint> start_monitor_endpoint(const ListenAddress& address,
                                                        SnapshotSource snapshot, ProbeRunner runner,
                                                        PageSource page, std::string& error,
                                                        ProbeSettings settings = {});

}  // namespace linkrate_cli::endpoint
