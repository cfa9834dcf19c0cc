// The program's Windows code: the console's interrupt keys, the console on
// stderr, a free port and the network probes, with Winsock.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "interrupt.h"
#include "net_probe.h"
#include "system.h"

namespace linkrate_cli {
namespace {

// Winsock for the program's own sockets, started once, whatever the library
// does with its own count.
void start_winsock() {
    // A function-local static is initialised once even when several threads call at the same time.
    // A failed start is not retried: the socket calls that follow fail and report their own error.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

// The system's words for a Winsock or system error code.
std::string system_message(int code) {
    char* text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
    // through the pointer passed as the buffer, which is why `&text` is cast and the text is
    // released with LocalFree.
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message =
        length > 0 && text != nullptr ? std::string(text, length) : "error " + std::to_string(code);
    if (text != nullptr) LocalFree(text);
    // System texts end in a period and a line break, so "text.\r\n" becomes "text". The fallback
    // for an unknown code, such as "error 42", has nothing to trim.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    return message;
}

// A socket closed when it goes out of scope.
class OwnedSocket {
public:
    // Takes ownership of `s`; INVALID_SOCKET is accepted and simply never closed, and copying is
    // deleted so each socket is closed at most once.
    explicit OwnedSocket(SOCKET s) : s_(s) {}
    ~OwnedSocket() {
        if (s_ != INVALID_SOCKET) closesocket(s_);
    }
    OwnedSocket(const OwnedSocket&) = delete;
    OwnedSocket& operator=(const OwnedSocket&) = delete;
    SOCKET get() const { return s_; }

private:
    SOCKET s_;
};

// UTF-8 as UTF-16; a sequence that is not UTF-8 becomes U+FFFD.
std::wstring wide(const std::string& text) {
    // The first call only counts UTF-16 units. The explicit size means no NUL is counted, and an
    // empty input counts 0, so it returns an empty string without a second call.
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0) {
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                            length);
    }
    return out;
}

std::string narrow(const wchar_t* text) {
    // With -1 as the length the count includes the NUL: "ab" gives 3, an empty text gives 1 and a
    // failure gives 0, and both of the last two return "".
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) return {};
    std::string out(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), length, nullptr, nullptr);
    out.pop_back();  // the NUL the count included
    return out;
}

SOCKET new_socket(int family) {
    // WSA_FLAG_NO_HANDLE_INHERIT keeps processes started by this one from inheriting the socket.
    return WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                      WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

// Set by the first interrupt, so a second one also calls interrupt_again.
std::atomic<bool> g_interrupted_once{false};

}  // namespace

// --- Interrupts --------------------------------------------------------------------

int __stdcall console_control(unsigned long event) {
    // Returning TRUE tells Windows the event was handled, so its default handler, which ends the
    // process, does not run for Ctrl-C or Ctrl-Break. FALSE passes other events, such as logoff or
    // shutdown, on to the next handler.
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
            // Ctrl-C's status, as a POSIX shell reports SIGINT, for all three.
            if (g_interrupted_once.exchange(true)) interrupt_again();
            interrupt_arrived(130);
            // Windows ends the process as soon as the close event's handler
            // returns: the run stops, writes what it measured and ends first.
            if (event == CTRL_CLOSE_EVENT) wait_for_wind_down(kCloseGraceMs);
            return TRUE;
        default:
            return FALSE;
    }
}

void start_interrupt_watch() {
    // The system calls the handler on a thread of its own for each event.
    SetConsoleCtrlHandler(reinterpret_cast<PHANDLER_ROUTINE>(console_control), TRUE);
}

void exit_now(int status) {
    // Ends at once with `status`, without exit handlers or static destructors. The empty loop
    // keeps control from leaving the function while termination completes.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    for (;;) {
    }
}

// --- The console ---------------------------------------------------------------------

bool stderr_is_terminal() {
    DWORD mode = 0;
    // GetConsoleMode fails for a pipe or a file, so redirected stderr counts as no terminal.
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

std::size_t stderr_columns() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info) != 0) {
        // The width of the visible window, not of the buffer: Left 0 and Right 119 give 120
        // columns. When stderr is not a console, 80 is assumed.
        const int columns = info.srWindow.Right - info.srWindow.Left + 1;
        if (columns > 0) return static_cast<std::size_t>(columns);
    }
    return 80;
}

std::size_t stdout_columns() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    // Unlike stderr_columns, this gives 0 when stdout is not a console, so a caller can tell
    // redirection apart.
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info) == 0) return 0;
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    return columns > 0 ? static_cast<std::size_t>(columns) : 0;
}

bool stderr_takes_vt() {
    // Asked once: a console that takes VT sequences keeps the mode.
    static const bool takes = [] {
        HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
        DWORD mode = 0;
        if (GetConsoleMode(handle, &mode) == 0) return false;
        if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
        // Consoles that do not know the flag reject it, and then the answer is false.
        return SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
    }();
    return takes;
}

void write_stderr(const char* text, std::size_t size) {
    HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    std::size_t done = 0;
    while (done < size) {
        DWORD written = 0;
        // WriteFile sends the bytes as they are, with no CRT text translation, in slices of at
        // most 64 KiB: 100000 bytes go as 65536 and 34464. An error or a zero-byte write drops the
        // rest.
        const DWORD chunk = static_cast<DWORD>(size - done > 65536 ? 65536 : size - done);
        if (WriteFile(handle, text + done, chunk, &written, nullptr) == 0 || written == 0) return;
        done += written;
    }
}

// --- A free port ---------------------------------------------------------------------

int free_loopback_port() {
    start_winsock();
    OwnedSocket s(new_socket(AF_INET));
    if (s.get() == INVALID_SOCKET) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    // Port 0 in the address lets the system pick a free port, and getsockname reads it back. The
    // socket closes on return, so the port is only free at that moment.
    if (bind(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(s.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return -1;
    }
    return ntohs(addr.sin_port);
}

// --- Texts and files ------------------------------------------------------------------

std::FILE* open_file(const std::string& path, const char* mode) {
    // The wide call lets a UTF-8 path with non-ASCII letters open whatever the ANSI code page.
    return _wfopen(wide(path).c_str(), wide(mode).c_str());
}

std::vector<std::string> utf8_arguments(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(argc));
    // An argument that cannot be converted becomes an empty string, so the count still matches
    // argc.
    for (int i = 0; i < argc; ++i) args.push_back(narrow(argv[i]));
    return args;
}

// --- Network probes ------------------------------------------------------------------

namespace {

// How often a wait that may be stopped looks at its stop flag.
constexpr int kStopLookMs = 10;

int ms_until(ProbeClock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - ProbeClock::now());
    // A passed deadline clamps to 0, which makes select only poll.
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits until `s` is readable (or, for `writable`, connected or failed),
// until the deadline or until `stop` is set; false when it passed or stop
// was set.
bool wait_for(SOCKET s, bool writable, ProbeClock::time_point deadline,
              const std::atomic<bool>* stop = nullptr) {
    for (;;) {
        if (stop != nullptr && stop->load()) return false;
        const int left = ms_until(deadline);
        // With a stop flag the wait is cut into slices of at most 10 ms, so a stop is seen within
        // about 10 ms.
        const int ms = stop != nullptr ? (std::min)(left, kStopLookMs) : left;
        fd_set ready;
        fd_set failed;
        FD_ZERO(&ready);
        FD_ZERO(&failed);
        FD_SET(s, &ready);
        FD_SET(s, &failed);
        // Milliseconds into seconds and microseconds: 1234 ms gives {1, 234000}.
        timeval limit{ms / 1000, (ms % 1000) * 1000};
        const int got =
            select(0, writable ? nullptr : &ready, writable ? &ready : nullptr, &failed, &limit);
        if (got != 0) return got > 0;
        // Without a stop flag the single select covered all of the time left. Otherwise, when the
        // slice reached the deadline, it is over: 25 ms left waits 10, 10, then 5 and returns
        // false.
        if (stop == nullptr || left <= kStopLookMs) return false;
    }
}

}  // namespace

Lookup run_lookup(const std::string& host, AddressFamily family) {
    start_winsock();
    // The wide resolver: the host is UTF-8, as the library takes it.
    ADDRINFOW hints{};
    // Only ipv4 narrows the look-up; any other family asks for both IPv4 and IPv6.
    hints.ai_family = family == AddressFamily::ipv4 ? AF_INET : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    ADDRINFOW* found = nullptr;
    Lookup result;
    const int status = GetAddrInfoW(wide(host).c_str(), nullptr, &hints, &found);
    if (status != 0) {
        result.outcome = LookupOutcome::not_found;
        // GetAddrInfoW returns the error code itself, which system_message turns into text.
        result.error = system_message(status);
        return result;
    }
    result.outcome = LookupOutcome::found;
    for (ADDRINFOW* a = found; a != nullptr; a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = "";
        // Any entry that is not AF_INET is read as IPv6. An entry inet_ntop cannot print is
        // skipped, not reported.
        const void* raw =
            a->ai_family == AF_INET
                ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr)
                : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr);
        if (inet_ntop(a->ai_family, raw, text, sizeof text) != nullptr) {
            result.numeric.emplace_back(text);
        }
    }
    FreeAddrInfoW(found);
    return result;
}

Connection connect_to(const std::string& address, int port, const std::string& probe,
                      const std::string& expect, ProbeClock::time_point deadline,
                      const std::atomic<bool>* stop) {
    start_winsock();
    Connection result;
    sockaddr_storage storage{};
    int size = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    // Only numeric IPv4 or IPv6 text is accepted, IPv4 tried first. The port keeps its low 16
    // bits, so 65537 becomes 1.
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<u_short>(port));
        size = sizeof *v4;
    } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<u_short>(port));
        size = sizeof *v6;
    } else {
        result.error = "not a numeric address";
        return result;
    }
    OwnedSocket s(new_socket(storage.ss_family));
    if (s.get() == INVALID_SOCKET) {
        result.error = system_message(WSAGetLastError());
        return result;
    }
    u_long non_blocking = 1;
    // Non-blocking, so wait_for can bound the connect and each send and receive by the deadline
    // and the stop flag.
    ioctlsocket(s.get(), FIONBIO, &non_blocking);
    int error = 0;
    if (connect(s.get(), reinterpret_cast<sockaddr*>(&storage), size) != 0) {
        // WSAEWOULDBLOCK means the connect is still in progress. Any other code is its immediate
        // failure.
        if (WSAGetLastError() != WSAEWOULDBLOCK) {
            error = WSAGetLastError();
        } else if (!wait_for(s.get(), true, deadline, stop)) {
            result.outcome = ConnectOutcome::silent;
            return result;
        } else {
            int length = sizeof error;
            // After select, SO_ERROR holds the connect's result, 0 when it succeeded.
            getsockopt(s.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
        }
    }
    if (error == WSAECONNREFUSED) {
        result.outcome = ConnectOutcome::refused;
        return result;
    }
    if (error == WSAETIMEDOUT || error == WSAEHOSTUNREACH || error == WSAENETUNREACH) {
        result.outcome = error == WSAETIMEDOUT ? ConnectOutcome::silent : ConnectOutcome::failed;
        result.error = system_message(error);
        return result;
    }
    if (error != 0) {
        // An error not sorted above keeps the result's default outcome, with the message.
        result.error = system_message(error);
        return result;
    }
    result.outcome = ConnectOutcome::open;
    // With no probe the port counts as open and nothing is timed or read.
    if (probe.empty()) return result;
    const auto sent = ProbeClock::now();
    const int want = static_cast<int>(probe.size());
    // A send that does not take the whole probe is repeated whole. Any failure other than a full
    // buffer, or a wait that ends, returns the port as open and not answered.
    while (send(s.get(), probe.data(), want, 0) != want) {
        if (WSAGetLastError() != WSAEWOULDBLOCK || !wait_for(s.get(), true, deadline, stop)) {
            return result;
        }
    }
    std::string reply;
    char buffer[64];
    // Reads only until as many bytes as `expect` has arrived, or until the deadline, a stop, or
    // the peer closes or fails. An empty `expect` reads nothing.
    while (reply.size() < expect.size() && wait_for(s.get(), false, deadline, stop)) {
        const int got = recv(s.get(), buffer, sizeof buffer, 0);
        if (got <= 0) break;
        reply.append(buffer, static_cast<std::size_t>(got));
    }
    result.answer_time = ProbeClock::now() - sent;
    // True when the reply starts with `expect`; bytes past it are ignored. Expecting "PONG", the
    // reply "PONG\r\n" counts as answered.
    result.answered = reply.compare(0, expect.size(), expect) == 0 && reply.size() >= expect.size();
    return result;
}

BindOutcome try_bind(int port, std::string& error) {
    start_winsock();
    OwnedSocket s(new_socket(AF_INET));
    if (s.get() == INVALID_SOCKET) {
        error = system_message(WSAGetLastError());
        return BindOutcome::failed;
    }
    // As the server binds on Windows: the port for this socket alone.
    int one = 1;
    // Without SO_EXCLUSIVEADDRUSE, Windows could let this bind share a port another socket already
    // holds and report it free.
    setsockopt(s.get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one),
               sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(s.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        listen(s.get(), 1) == 0) {
        return BindOutcome::free;
    }
    const int cause = WSAGetLastError();
    error = system_message(cause);
    if (cause == WSAEADDRINUSE) return BindOutcome::in_use;
    if (cause == WSAEACCES) return BindOutcome::not_permitted;
    return BindOutcome::failed;
}

}  // namespace linkrate_cli
