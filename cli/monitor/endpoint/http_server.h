// The monitor's HTTP server, on libmicrohttpd: GET on a fixed set of paths,
// each answered by a handler on the server's own threads (one per
// connection, so a long /probe holds up no other request). Another method is
// answered 405, a path without a handler 404.
//
// Built where the run history is (not for Windows) and libmicrohttpd is
// found; monitor_endpoint.h is the program's door to it in every build.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "args/listen_address.h"

namespace linkrate_cli::endpoint {

// What a handler reads of its request, valid during the call only.
struct HttpRequest {
    // A query argument, decoded; empty when absent (or given without '=').
    std::function<std::optional<std::string>(const std::string& name)> argument;
    // A header by its name in any case; empty when absent.
    std::function<std::optional<std::string>(const std::string& name)> header;
};

struct HttpResponse {
    int status = 200;
    std::string content_type = "text/plain; charset=utf-8";
    std::string body;
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

class HttpServer {
public:
    // Listens on `address` and serves `routes` (path to handler) from then
    // on. Returns null with `error` set ("cannot listen on 127.0.0.1:9109:
    // address already in use") when it cannot.
    static std::unique_ptr<HttpServer> start(const ListenAddress& address,
                                             std::map<std::string, HttpHandler> routes,
                                             std::string& error);

    // Stops listening and waits for the requests being answered to end.
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    struct Impl;

private:
    explicit HttpServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace linkrate_cli::endpoint
