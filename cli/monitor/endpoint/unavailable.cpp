// The monitor's endpoint in a build without it (Windows, or no
// libmicrohttpd): starting it fails with the reason.
#include "monitor/endpoint/monitor_endpoint.h"

namespace linkrate_cli::endpoint {

const char* monitor_endpoint_unavailable() { return LINKRATE_ENDPOINT_UNAVAILABLE; }

std::unique_ptr<MonitorEndpoint> start_monitor_endpoint(const ListenAddress& /*address*/,
                                                        SnapshotSource /*snapshot*/,
                                                        ProbeRunner /*runner*/, PageSource /*page*/,
                                                        std::string& error,
                                                        ProbeSettings /*settings*/) {
    error = monitor_endpoint_unavailable();
    return nullptr;
}

}  // namespace linkrate_cli::endpoint
