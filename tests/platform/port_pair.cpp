#include "port_pair.h"

#include <string>

#include "test_support.h"

namespace linkrate::test {

namespace lp = linkrate::platform;

lp::Socket port_listener(int* port) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        lp::Socket s = lp::socket_create_tcp();
        if (!s) return {};
        lp::socket_set_option(s.get(), lp::SocketOption::listener_address, 1);
        const int candidate = free_port();
        if (candidate > 0 &&
            lp::socket_listen_any_ipv4(s.get(), static_cast<unsigned short>(candidate), 8) == 0) {
            *port = candidate;
            return s;
        }
    }
    return {};
}

lp::Socket port_connect(int port, int timeout_ms) {
    lp::ResolvedAddress address;
    if (!lp::resolve_first_ipv4("127.0.0.1", std::to_string(port).c_str(), &address)) return {};
    lp::Socket s = lp::socket_create_for(address);
    if (!s) return {};
    lp::socket_set_blocking(s.get(), false);
    const lp::ConnectStart start = lp::socket_connect_start(s.get(), address);
    if (start == lp::ConnectStart::failed) return {};
    if (start == lp::ConnectStart::in_progress) {
        lp::Readiness found;
        int error = 0;
        if (lp::socket_wait(s.get(), {false, true, false}, timeout_ms, &found) != 1 ||
            found.error || lp::socket_pending_error(s.get(), &error) != 0 || error != 0) {
            return {};
        }
    }
    lp::socket_set_blocking(s.get(), true);
    return s;
}

lp::Socket port_accept(lp::SocketHandle listening, int timeout_ms) {
    lp::Readiness found;
    if (lp::socket_wait(listening, {true, false, false}, timeout_ms, &found) != 1) return {};
    return lp::socket_accept(listening);
}

PortPair::PortPair() : listener(port_listener(&port)) {
    if (listener) client = port_connect(port);
    if (client) accepted = port_accept(listener.get());
}

}  // namespace linkrate::test
