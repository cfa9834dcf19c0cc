// The sockets of the program's own probes: name look-ups, a TCP connection
// with its first bytes, and a bind of a local port. Every call that can wait
// takes a bound. Part of the system layer (system.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace linkrate_cli::sys {

// Which addresses a look-up asks for: IPv4 alone, as the library's LAN test
// connects, or every family in the resolver's order, as its HTTP library does.
enum class AddressFamily { ipv4, any };

// How a call failed, as the program tells failures apart; `text` holds the
// system's words.
enum class Failure { none, refused, timed_out, unreachable, in_use, not_permitted, other };
struct NetStatus {
    Failure failure = Failure::none;
    std::string text;
};

// The addresses of `host` (UTF-8) for TCP, as numeric text in the resolver's
// order; as long as the system's resolver takes. On failure its words are in
// the status.
NetStatus resolve(const std::string& host, AddressFamily family, std::vector<std::string>* numeric);

// A TCP socket, closed when its owner goes.
class TcpSocket {
public:
    TcpSocket() = default;
    ~TcpSocket();
    TcpSocket(TcpSocket&& other) noexcept : handle_(other.handle_) { other.handle_ = kNone; }
    TcpSocket& operator=(TcpSocket&&) = delete;
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;
    explicit operator bool() const { return handle_ != kNone; }

    // The system's own handle (a descriptor or a SOCKET), for the port.
    static constexpr std::intptr_t kNone = -1;
    std::intptr_t handle_ = kNone;
};

// Starts connecting a new non-blocking socket to the numeric `address` at
// `port`. With no failure, *pending tells whether the connect goes on: wait
// for the socket to be writable, then read connect_outcome().
NetStatus connect_start(const std::string& address, int port, TcpSocket* socket, bool* pending);
// Waits up to `ms` for the socket to be readable, or writable (connected or
// failed); 1 when it is, 0 when the time ran out, -1 on failure.
int wait_ready(const TcpSocket& socket, bool writable, int ms);
// How a connect that was pending ended.
NetStatus connect_outcome(const TcpSocket& socket);
// Sends up to `size` bytes; the count, or -1 with *would_block telling
// whether the socket was only full.
long send_some(const TcpSocket& socket, const void* data, std::size_t size, bool* would_block);
// Receives up to `size` bytes; the count, 0 when the peer closed, -1 on failure.
long recv_some(const TcpSocket& socket, void* data, std::size_t size);

// Bytes written to the TCP socket `handle` (a descriptor or a SOCKET, as the
// HTTP library reports its connection's) that the peer has not acknowledged
// yet, as the system counts them; 0 where it does not tell. Linux counts what
// waits in the send buffer as well as what is in flight; Windows only what is
// in flight.
std::uint64_t unacknowledged_bytes(std::intptr_t handle);

// The system's estimate of the round trip on the TCP socket `handle` (as for
// unacknowledged_bytes()), in microseconds; 0 where it has none. `sending`:
// the smoothed estimate that a sender keeps from its data and their
// acknowledgements. Otherwise the receiver's, from the timestamps that the
// peer echoes on its data (Linux only); both include the time the packets
// waited in queues on the way.
std::uint32_t tcp_round_trip_us(std::intptr_t handle, bool sending);

// Binds and listens on `port` of every IPv4 address, as the library's server
// does, and lets go again: whether the server could.
NetStatus bind_any_ipv4(int port);

// A TCP socket bound to the numeric `address` (IPv4 or IPv6) at `port` and
// listening, in *socket, for a server of the program's own to accept on. On
// failure its words are in the status (in_use: the port is taken there).
NetStatus listen_tcp(const std::string& address, int port, TcpSocket* socket);

// A TCP port on 127.0.0.1 that the system reports free right now; -1 when
// there is none.
int free_loopback_port();

}  // namespace linkrate_cli::sys
