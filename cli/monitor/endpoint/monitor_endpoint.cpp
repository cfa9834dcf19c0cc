/*
 * Wires the endpoint together: an Endpoint owns the ProbeService, the route table binds /metrics
 * to a fresh snapshot per request, /probe to that service and / to the optional page, and
 * HttpServer::start() serves them until the Endpoint is destroyed.
 */
#include "monitor/endpoint/monitor_endpoint.h"

#include <utility>

#include "monitor/endpoint/http_server.h"
#include "monitor/endpoint/metrics_text.h"

namespace linkrate_cli::endpoint {
namespace {

// The probe service outlives the server, whose threads call it.
class Endpoint : public MonitorEndpoint {
public:
    Endpoint(ProbeRunner runner, ProbeSettings settings)
        : probes(std::move(runner), std::move(settings)) {}

    ProbeService probes;
    // Declared after probes so it is destroyed first: the server stops and waits for its requests
    // before the service they call goes away.
    std::unique_ptr<HttpServer> server;
};

HttpResponse probe_response(ProbeService& probes, const HttpRequest& request) {
    ProbeAnswer answer = probes.answer({request.argument("kind"), request.argument("target"),
                                        request.header("X-Prometheus-Scrape-Timeout-Seconds")});
    return {answer.status, std::move(answer.content_type), std::move(answer.body)};
}

}  // namespace

// Null: this build serves the endpoint.
const char* monitor_endpoint_unavailable() { return nullptr; }

std::unique_ptr<MonitorEndpoint> start_monitor_endpoint(const ListenAddress& address,
                                                        SnapshotSource snapshot, ProbeRunner runner,
                                                        PageSource page, std::string& error,
                                                        ProbeSettings settings) {
    auto endpoint = std::make_unique<Endpoint>(std::move(runner), std::move(settings));
    std::map<std::string, HttpHandler> routes;
    routes["/metrics"] = [snapshot = std::move(snapshot)](const HttpRequest&) {
        return HttpResponse{200, kMetricsContentType, render_metrics(snapshot())};
    };
    // A raw pointer is enough, as the server that calls this lambda is destroyed before the
    // service.
    routes["/probe"] = [probes = &endpoint->probes](const HttpRequest& request) {
        return probe_response(*probes, request);
    };
    // Without a page, / has no route and the server answers it 404.
    if (page) {
        routes["/"] = [page = std::move(page)](const HttpRequest&) {
            return HttpResponse{200, "text/html; charset=utf-8", page()};
        };
    }
    endpoint->server = HttpServer::start(address, std::move(routes), error);
    // start() has set error; the Endpoint and its service are destroyed on return.
    if (!endpoint->server) return nullptr;
    return endpoint;
}

}  // namespace linkrate_cli::endpoint
