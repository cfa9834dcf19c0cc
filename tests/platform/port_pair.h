// Loopback connections made through the platform port alone, for its tests
// on every system: a listener made as the server makes it, a connect as the
// LAN client makes it, and a connected pair with both ends as port sockets.
#pragma once

#include "platform/socket.h"

namespace linkrate::test {

// A listener of every IPv4 address on a free port, made as the server makes
// it (listener_address set; the listen leaves it non-blocking). Another
// process may take the port between the probe and the bind, so a bind that
// fails is tried again on a new port. Its port in *port; empty when every
// attempt failed.
platform::Socket port_listener(int* port);

// A connection to 127.0.0.1:port as the LAN client makes it: a non-blocking
// connect, a readiness wait of up to `timeout_ms`, then blocking mode again.
// Empty when the connect failed.
platform::Socket port_connect(int port, int timeout_ms = 5000);

// Waits up to `timeout_ms` for `listening` to be readable, then takes one
// connection; empty when none came.
platform::Socket port_accept(platform::SocketHandle listening, int timeout_ms = 5000);

// A connected pair on loopback: the listener, the client's end and the end
// the listener accepted, all as port sockets.
struct PortPair {
    int port = 0;
    platform::Socket listener;
    platform::Socket client;
    platform::Socket accepted;

    PortPair();
    explicit operator bool() const { return listener && client && accepted; }
};

}  // namespace linkrate::test
