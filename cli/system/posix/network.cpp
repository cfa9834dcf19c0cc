#include "system/network.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#if __has_include(<linux/sockios.h>)
#include <linux/sockios.h>
#endif

#include "system/common/address.h"

namespace linkrate_cli::sys {
namespace {

int fd_of(const TcpSocket& socket) { return static_cast<int>(socket.handle_); }

NetStatus status_of(int error) {
    switch (error) {
        case 0:
            return {};
        case ECONNREFUSED:
            return {Failure::refused, std::strerror(error)};
        case ETIMEDOUT:
            return {Failure::timed_out, std::strerror(error)};
        case EHOSTUNREACH:
        case ENETUNREACH:
            return {Failure::unreachable, std::strerror(error)};
        case EADDRINUSE:
            return {Failure::in_use, std::strerror(error)};
        case EACCES:
        case EPERM:
            return {Failure::not_permitted, std::strerror(error)};
        default:
            return {Failure::other, std::strerror(error)};
    }
}

// A descriptor closed when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Hands the descriptor over to a new owner.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

}  // namespace

TcpSocket::~TcpSocket() {
    if (handle_ != kNone) close(fd_of(*this));
}

NetStatus resolve(const std::string& host, AddressFamily family,
                  std::vector<std::string>* numeric) {
    addrinfo hints{};
    hints.ai_family = family == AddressFamily::ipv4 ? AF_INET : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int status = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (status != 0) return {Failure::other, gai_strerror(status)};
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        std::string text = numeric_text(a->ai_addr);
        if (!text.empty()) numeric->push_back(std::move(text));
    }
    freeaddrinfo(found);
    return {};
}

NetStatus connect_start(const std::string& address, int port, TcpSocket* socket, bool* pending) {
    *pending = false;
    sockaddr_storage storage;
    const int size = numeric_socket_address(address, port, &storage);
    if (size == 0) return {Failure::other, "not a numeric address"};
    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return status_of(errno);
    socket->handle_ = fd;
    if (connect(fd, reinterpret_cast<sockaddr*>(&storage), static_cast<socklen_t>(size)) == 0) {
        return {};
    }
    // A connect that a signal interrupted goes on in the background too.
    if (errno == EINPROGRESS || errno == EINTR) {
        *pending = true;
        return {};
    }
    return status_of(errno);
}

int wait_ready(const TcpSocket& socket, bool writable, int ms) {
    // A signal does not end the wait early: it resumes with what is left.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        pollfd p{fd_of(socket), static_cast<short>(writable ? POLLOUT : POLLIN), 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const int ready = poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (ready >= 0) return ready > 0 ? 1 : 0;
        if (errno != EINTR) return -1;
    }
}

NetStatus connect_outcome(const TcpSocket& socket) {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd_of(socket), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    return status_of(error);
}

long send_some(const TcpSocket& socket, const void* data, std::size_t size, bool* would_block) {
    const ssize_t sent = send(fd_of(socket), data, size, MSG_NOSIGNAL);
    *would_block = sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    return static_cast<long>(sent);
}

std::uint64_t unacknowledged_bytes(std::intptr_t handle) {
#ifdef SIOCOUTQ
    // For TCP the kernel answers the sequence span from the oldest
    // unacknowledged byte to the last byte written.
    int queued = 0;
    if (ioctl(static_cast<int>(handle), SIOCOUTQ, &queued) == 0 && queued > 0)
        return static_cast<std::uint64_t>(queued);
#else
    (void)handle;
#endif
    return 0;
}

std::uint32_t tcp_round_trip_us(std::intptr_t handle, bool sending) {
#ifdef TCP_INFO
    tcp_info info{};
    socklen_t length = sizeof info;
    if (getsockopt(static_cast<int>(handle), IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
        length >= offsetof(tcp_info, tcpi_rcv_rtt) + sizeof info.tcpi_rcv_rtt) {
        return sending ? info.tcpi_rtt : info.tcpi_rcv_rtt;
    }
#else
    (void)handle;
    (void)sending;
#endif
    return 0;
}

long recv_some(const TcpSocket& socket, void* data, std::size_t size) {
    ssize_t got;
    do {
        got = recv(fd_of(socket), data, size, 0);
    } while (got < 0 && errno == EINTR);
    return static_cast<long>(got);
}

NetStatus bind_any_ipv4(int port) {
    Descriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return status_of(errno);
    // As the server binds: a port whose old connections linger is free.
    int one = 1;
    setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        listen(fd.get(), 1) == 0) {
        return {};
    }
    return status_of(errno);
}

NetStatus listen_tcp(const std::string& address, int port, TcpSocket* socket) {
    sockaddr_storage storage;
    const int size = numeric_socket_address(address, port, &storage);
    if (size == 0) return {Failure::other, "not a numeric address"};
    Descriptor fd(::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return status_of(errno);
    // A port whose old connections linger is free, as for the library's server.
    int one = 1;
    setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&storage), static_cast<socklen_t>(size)) != 0 ||
        listen(fd.get(), SOMAXCONN) != 0) {
        return status_of(errno);
    }
    socket->handle_ = fd.release();
    return {};
}

int free_loopback_port() {
    Descriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return -1;
    }
    return ntohs(addr.sin_port);
}

}  // namespace linkrate_cli::sys
