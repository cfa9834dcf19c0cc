#include "monitor/endpoint/http_server.h"

#include <microhttpd.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string_view>

#include "system/network.h"

namespace linkrate_cli::endpoint {

struct HttpServer::Impl {
    std::map<std::string, HttpHandler> routes;
    MHD_Daemon* daemon = nullptr;
    std::mutex log_mutex;  // guards last_log: libmicrohttpd logs from any of its threads
    std::string last_log;
};

namespace {

// Connections beyond this wait in the listen queue.
constexpr unsigned kConnectionLimit = 64;
// An idle connection is closed after this many seconds.
constexpr unsigned kIdleSeconds = 60;

// Keeps libmicrohttpd's latest message, for a start that fails after the bind.
__attribute__((format(printf, 2, 0))) void keep_log(void* cls, const char* format, va_list ap) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, ap);
    auto* impl = static_cast<HttpServer::Impl*>(cls);
    const std::lock_guard lock(impl->log_mutex);
    impl->last_log = text;
    while (!impl->last_log.empty() && impl->last_log.back() == '\n') impl->last_log.pop_back();
}

std::optional<std::string> lookup(MHD_Connection* connection, MHD_ValueKind kind,
                                  const std::string& name) {
    const char* value = nullptr;
    std::size_t size = 0;
    if (MHD_lookup_connection_value_n(connection, kind, name.data(), name.size(), &value, &size) !=
            MHD_YES ||
        value == nullptr) {
        return std::nullopt;
    }
    return std::string(value, size);
}

MHD_Result send(MHD_Connection* connection, const HttpResponse& answer) {
    MHD_Response* response = MHD_create_response_from_buffer(
        answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.content_type.c_str());
    if (answer.status == MHD_HTTP_METHOD_NOT_ALLOWED) {
        MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, MHD_HTTP_METHOD_GET);
    }
    const MHD_Result queued =
        MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
    MHD_destroy_response(response);
    return queued;
}

// Answers each request at its first call, once its headers are in: no route
// reads a body, and one sent anyway is not waited for.
MHD_Result on_request(void* cls, MHD_Connection* connection, const char* url, const char* method,
                      const char* /*version*/, const char* /*upload_data*/,
                      std::size_t* /*upload_data_size*/, void** /*request_state*/) {
    const auto* impl = static_cast<const HttpServer::Impl*>(cls);
    if (std::string_view(method) != MHD_HTTP_METHOD_GET) {
        return send(connection, {MHD_HTTP_METHOD_NOT_ALLOWED, "text/plain; charset=utf-8",
                                 "only GET is served here\n"});
    }
    const auto route = impl->routes.find(url);
    if (route == impl->routes.end() || !route->second) {
        return send(connection, {MHD_HTTP_NOT_FOUND, "text/plain; charset=utf-8",
                                 "not found: try /metrics or /probe\n"});
    }
    HttpRequest request;
    request.argument = [connection](const std::string& name) {
        return lookup(connection, MHD_GET_ARGUMENT_KIND, name);
    };
    request.header = [connection](const std::string& name) {
        return lookup(connection, MHD_HEADER_KIND, name);
    };
    try {
        return send(connection, route->second(request));
    } catch (const std::exception& e) {
        // Nothing is let through libmicrohttpd's C frames.
        return send(connection, {MHD_HTTP_INTERNAL_SERVER_ERROR, "text/plain; charset=utf-8",
                                 std::string(e.what()) + "\n"});
    }
}

std::string lower_first(std::string text) {
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

}  // namespace

std::unique_ptr<HttpServer> HttpServer::start(const ListenAddress& address,
                                              std::map<std::string, HttpHandler> routes,
                                              std::string& error) {
    // The program binds the socket itself, so that a port that is taken or
    // an address that is not this machine's is told in the system's words.
    sys::TcpSocket socket;
    const sys::NetStatus status = sys::listen_tcp(address.address, address.port, &socket);
    if (status.failure != sys::Failure::none) {
        error = "cannot listen on " + address.text() + ": " + lower_first(status.text);
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->routes = std::move(routes);
    impl->daemon = MHD_start_daemon(
        MHD_USE_AUTO_INTERNAL_THREAD | MHD_USE_THREAD_PER_CONNECTION | MHD_USE_ERROR_LOG, 0,
        nullptr, nullptr, &on_request, impl.get(), MHD_OPTION_EXTERNAL_LOGGER, &keep_log,
        impl.get(), MHD_OPTION_LISTEN_SOCKET, static_cast<MHD_socket>(socket.handle_),
        MHD_OPTION_CONNECTION_LIMIT, kConnectionLimit, MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds,
        MHD_OPTION_END);
    // The socket is libmicrohttpd's from here: it closes it when it stops,
    // and may have closed it already when it failed to start, so it is let
    // go rather than closed twice.
    socket.handle_ = sys::TcpSocket::kNone;
    if (impl->daemon == nullptr) {
        const std::lock_guard lock(impl->log_mutex);
        error = "cannot serve on " + address.text() + ": " +
                (impl->last_log.empty() ? "the HTTP server did not start" : impl->last_log);
        return nullptr;
    }
    return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() { MHD_stop_daemon(impl_->daemon); }

}  // namespace linkrate_cli::endpoint
