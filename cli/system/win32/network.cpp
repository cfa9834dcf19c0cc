// The TCP_INFO query's declarations come with Windows 10 1703 (RS2); older
// systems refuse the query at run time, and the count is then 0.
#ifndef NTDDI_VERSION
#define NTDDI_VERSION 0x0A000003
#define _WIN32_WINNT 0x0A00
#endif

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <mstcpip.h>
// clang-format on

#include "system/network.h"

#include "system/common/address.h"
#include "system/win32/text.h"

namespace linkrate_cli::sys {
namespace {

// Winsock for the program's own sockets, started once, whatever the library
// does with its own count.
void start_winsock() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

SOCKET socket_of(const TcpSocket& socket) { return static_cast<SOCKET>(socket.handle_); }

// The system's words for a Winsock or system error code.
std::string system_message(int code) {
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message =
        length > 0 && text != nullptr ? std::string(text, length) : "error " + std::to_string(code);
    if (text != nullptr) LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    return message;
}

NetStatus status_of(int error) {
    switch (error) {
        case 0:
            return {};
        case WSAECONNREFUSED:
            return {Failure::refused, system_message(error)};
        case WSAETIMEDOUT:
            return {Failure::timed_out, system_message(error)};
        case WSAEHOSTUNREACH:
        case WSAENETUNREACH:
            return {Failure::unreachable, system_message(error)};
        case WSAEADDRINUSE:
            return {Failure::in_use, system_message(error)};
        case WSAEACCES:
            return {Failure::not_permitted, system_message(error)};
        default:
            return {Failure::other, system_message(error)};
    }
}

// Every socket is kept from child processes.
SOCKET new_socket(int family) {
    return WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                      WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

}  // namespace

TcpSocket::~TcpSocket() {
    if (handle_ != kNone) closesocket(socket_of(*this));
}

NetStatus resolve(const std::string& host, AddressFamily family,
                  std::vector<std::string>* numeric) {
    start_winsock();
    // The wide resolver: the host is UTF-8, as the library takes it.
    ADDRINFOW hints{};
    hints.ai_family = family == AddressFamily::ipv4 ? AF_INET : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    ADDRINFOW* found = nullptr;
    const int status = GetAddrInfoW(wide(host).c_str(), nullptr, &hints, &found);
    if (status != 0) return {Failure::other, system_message(status)};
    for (ADDRINFOW* a = found; a != nullptr; a = a->ai_next) {
        std::string text = numeric_text(a->ai_addr);
        if (!text.empty()) numeric->push_back(std::move(text));
    }
    FreeAddrInfoW(found);
    return {};
}

NetStatus connect_start(const std::string& address, int port, TcpSocket* socket, bool* pending) {
    start_winsock();
    *pending = false;
    sockaddr_storage storage;
    const int size = numeric_socket_address(address, port, &storage);
    if (size == 0) return {Failure::other, "not a numeric address"};
    const SOCKET s = new_socket(storage.ss_family);
    if (s == INVALID_SOCKET) return status_of(WSAGetLastError());
    socket->handle_ = static_cast<std::intptr_t>(s);
    u_long non_blocking = 1;
    ioctlsocket(s, FIONBIO, &non_blocking);
    if (connect(s, reinterpret_cast<sockaddr*>(&storage), size) == 0) return {};
    if (WSAGetLastError() == WSAEWOULDBLOCK) {
        *pending = true;
        return {};
    }
    return status_of(WSAGetLastError());
}

int wait_ready(const TcpSocket& socket, bool writable, int ms) {
    const SOCKET s = socket_of(socket);
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(s, &ready);
    FD_SET(s, &failed);
    timeval limit{ms / 1000, (ms % 1000) * 1000};
    // A connect that failed shows as an exception, not as writable.
    const int got =
        select(0, writable ? nullptr : &ready, writable ? &ready : nullptr, &failed, &limit);
    return got > 0 ? 1 : got;
}

NetStatus connect_outcome(const TcpSocket& socket) {
    int error = 0;
    int length = sizeof error;
    if (getsockopt(socket_of(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error),
                   &length) != 0) {
        error = WSAGetLastError();
    }
    return status_of(error);
}

long send_some(const TcpSocket& socket, const void* data, std::size_t size, bool* would_block) {
    const int sent =
        send(socket_of(socket), static_cast<const char*>(data), static_cast<int>(size), 0);
    *would_block = sent < 0 && WSAGetLastError() == WSAEWOULDBLOCK;
    return sent;
}

long recv_some(const TcpSocket& socket, void* data, std::size_t size) {
    return recv(socket_of(socket), static_cast<char*>(data), static_cast<int>(size), 0);
}

#ifdef SIO_TCP_INFO
namespace {

// What the system tells of a TCP connection's state; false where it does not.
bool tcp_info_of(std::intptr_t handle, TCP_INFO_v0* info) {
    DWORD version = 0;
    DWORD returned = 0;
    return WSAIoctl(static_cast<SOCKET>(handle), SIO_TCP_INFO, &version, sizeof version, info,
                    sizeof *info, &returned, nullptr, nullptr) == 0 &&
           returned >= sizeof *info;
}

}  // namespace
#endif

std::uint64_t unacknowledged_bytes(std::intptr_t handle) {
#ifdef SIO_TCP_INFO
    // The bytes sent and not yet acknowledged; what still waits in the
    // socket's send buffer is not among them.
    TCP_INFO_v0 info{};
    if (tcp_info_of(handle, &info)) return info.BytesInFlight;
#else
    (void)handle;
#endif
    return 0;
}

std::uint32_t tcp_round_trip_us(std::intptr_t handle, bool sending) {
#ifdef SIO_TCP_INFO
    // Windows keeps the sender's smoothed estimate only.
    TCP_INFO_v0 info{};
    if (sending && tcp_info_of(handle, &info)) return info.RttUs;
#else
    (void)handle;
    (void)sending;
#endif
    return 0;
}

NetStatus bind_any_ipv4(int port) {
    start_winsock();
    TcpSocket s;
    s.handle_ = static_cast<std::intptr_t>(new_socket(AF_INET));
    if (socket_of(s) == INVALID_SOCKET) {
        s.handle_ = TcpSocket::kNone;
        return status_of(WSAGetLastError());
    }
    // As the server binds on Windows: the port for this socket alone.
    int one = 1;
    setsockopt(socket_of(s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one),
               sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(socket_of(s), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        listen(socket_of(s), 1) == 0) {
        return {};
    }
    return status_of(WSAGetLastError());
}

NetStatus listen_tcp(const std::string& address, int port, TcpSocket* socket) {
    start_winsock();
    sockaddr_storage storage;
    const int size = numeric_socket_address(address, port, &storage);
    if (size == 0) return {Failure::other, "not a numeric address"};
    TcpSocket s;
    s.handle_ = static_cast<std::intptr_t>(new_socket(storage.ss_family));
    if (socket_of(s) == INVALID_SOCKET) {
        s.handle_ = TcpSocket::kNone;
        return status_of(WSAGetLastError());
    }
    // The port for this socket alone, as the library's server binds on Windows.
    int one = 1;
    setsockopt(socket_of(s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one),
               sizeof one);
    if (bind(socket_of(s), reinterpret_cast<sockaddr*>(&storage), size) != 0 ||
        listen(socket_of(s), SOMAXCONN) != 0) {
        return status_of(WSAGetLastError());
    }
    socket->handle_ = s.handle_;
    s.handle_ = TcpSocket::kNone;
    return {};
}

int free_loopback_port() {
    start_winsock();
    TcpSocket s;
    const SOCKET raw = new_socket(AF_INET);
    if (raw == INVALID_SOCKET) return -1;
    s.handle_ = static_cast<std::intptr_t>(raw);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    if (bind(raw, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(raw, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return -1;
    }
    return ntohs(addr.sin_port);
}

}  // namespace linkrate_cli::sys
