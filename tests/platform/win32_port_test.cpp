// The Windows port, called directly: what a listening socket asks of its
// port, the DWORD time-outs, a refused connect seen by the readiness wait,
// accepted sockets in blocking mode, the delivered-bytes query, threads with
// a time-out, the lock and the clock.
#include <gtest/gtest.h>

// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/socket.h"
#include "platform/win32/utf16.h"
#include "test_support.h"

namespace lp = linkrate::platform;

namespace {

// Wine answers some queries differently from Windows; those checks say so.
bool under_wine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

class Win32Port : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(lp::socket_library_start(), 0); }
    void TearDown() override {
        lp::clear_faults();
        lp::socket_library_cleanup();
    }
};

int get_int_option(lp::SocketHandle s, int name) {
    int value = -1;
    int length = sizeof value;
    if (getsockopt(s, SOL_SOCKET, name, reinterpret_cast<char*>(&value), &length) != 0) return -2;
    return value;
}

// A listener on a free loopback port, as the server makes it.
lp::Socket listener(int* port) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        lp::Socket s = lp::socket_create_tcp();
        if (!s) return {};
        lp::socket_set_option(s.get(), lp::SocketOption::listener_address, 1);
        int candidate = linkrate::test::free_port();
        if (lp::socket_listen_any_ipv4(s.get(), static_cast<unsigned short>(candidate), 8) == 0) {
            *port = candidate;
            return s;
        }
    }
    return {};
}

lp::Socket connect_to(int port) {
    lp::ResolvedAddress address;
    if (!lp::resolve_first_ipv4("127.0.0.1", std::to_string(port).c_str(), &address)) return {};
    lp::Socket s = lp::socket_create_for(address);
    if (!s) return {};
    lp::socket_set_blocking(s.get(), false);
    lp::ConnectStart start = lp::socket_connect_start(s.get(), address);
    if (start == lp::ConnectStart::failed) return {};
    if (start == lp::ConnectStart::in_progress) {
        lp::Readiness found;
        if (lp::socket_wait(s.get(), {false, true, false}, 5000, &found) != 1 || found.error)
            return {};
    }
    lp::socket_set_blocking(s.get(), true);
    return s;
}

// A listener and a client connected to it.
struct Pair {
    int port = 0;
    lp::Socket server;
    lp::Socket client;
    Pair() : server(listener(&port)) {
        if (server) client = connect_to(port);
    }
    explicit operator bool() const { return server && client; }
};

}  // namespace

// The option asks for SO_EXCLUSIVEADDRUSE, never SO_REUSEADDR, and a second
// listener on the same port is refused.
TEST_F(Win32Port, ListenerTakesItsPortExclusively) {
    int port = 0;
    lp::Socket first = listener(&port);
    ASSERT_TRUE(first);
    EXPECT_EQ(get_int_option(first.get(), SO_EXCLUSIVEADDRUSE), 1);
    EXPECT_EQ(get_int_option(first.get(), SO_REUSEADDR), 0);

    lp::Socket second = lp::socket_create_tcp();
    ASSERT_TRUE(second);
    lp::socket_set_option(second.get(), lp::SocketOption::listener_address, 1);
    EXPECT_EQ(lp::socket_listen_any_ipv4(second.get(), static_cast<unsigned short>(port), 8), -1);
}

// Time-outs are milliseconds: a 300 ms receive time-out ends a receive from a
// silent peer after about 300 ms, not 300 s or at once.
TEST_F(Win32Port, ReceiveTimeOutIsInMilliseconds) {
    Pair pair;
    ASSERT_TRUE(pair);
    lp::Socket& client = pair.client;
    ASSERT_EQ(lp::socket_set_option(client.get(), lp::SocketOption::receive_timeout_ms, 300), 0);
    char received = 0;
    double start = lp::now_seconds();
    EXPECT_EQ(lp::socket_recv(client.get(), &received, 1), -1);
    double waited = lp::now_seconds() - start;
    EXPECT_GE(waited, 0.25);
    EXPECT_LT(waited, 3.0);
}

// A connection that is accepted blocks in its receives, although the
// listener is non-blocking; bytes pass both ways.
TEST_F(Win32Port, AcceptedSocketBlocksAndCarriesBytes) {
    Pair pair;
    ASSERT_TRUE(pair);
    lp::Socket& server = pair.server;
    lp::Socket& client = pair.client;
    lp::Readiness found;
    ASSERT_EQ(lp::socket_wait(server.get(), {true, false, false}, 5000, &found), 1);
    lp::Socket accepted = lp::socket_accept(server.get());
    ASSERT_TRUE(accepted);
    // Nothing pending any more: the accept returns at once, empty.
    EXPECT_FALSE(lp::socket_accept(server.get()));

    std::thread late([&] {
        lp::sleep_ms(200);
        lp::socket_send(client.get(), "ping", 4);
    });
    char buffer[8] = {};
    long n = lp::socket_recv(accepted.get(), buffer, sizeof buffer);  // waits for the peer
    late.join();
    EXPECT_EQ(n, 4);
    EXPECT_EQ(std::string(buffer, 4), "ping");
}

// The library's texts are UTF-8; the wide resolver takes them as UTF-16.
// Anything that is not UTF-8 is refused rather than read as some other name
// (Wine's resolver takes narrow bytes as they come, so this is where an ANSI
// misreading would show).
TEST(Utf8ToUtf16, ConvertsValidTextAndRefusesTheRest) {
    struct Case {
        const char* utf8;
        const wchar_t* utf16;  // nullptr: refused
    };
    const Case cases[] = {
        {"", L""},
        {"plain-host", L"plain-host"},
        {"b\xC3\xBCro-test", L"b\u00FCro-test"},
        {"\xE6\x97\xA5\xE6\x9C\xAC", L"\u65E5\u672C"},
        {"\xF0\x9F\x98\x80", L"\xD83D\xDE00"},  // outside the BMP: a surrogate pair
        {"b\xFCro-test", nullptr},              // the same name in code page 1252
        {"\xC3", nullptr},                      // cut short
        {"\xC0\xAF", nullptr},                  // overlong '/'
        {"\xED\xA0\x80", nullptr},              // an encoded surrogate
        {"\xFF", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        std::wstring out = L"left over";
        const bool converted = lp::utf8_to_utf16(c.utf8, &out);
        EXPECT_EQ(converted, c.utf16 != nullptr);
        EXPECT_EQ(out, c.utf16 != nullptr ? std::wstring(c.utf16) : std::wstring());
    }
}

// An accepted socket is kept from child processes like every socket the
// port creates: Windows does not carry the listener's no-inherit flag over
// through accept.
TEST_F(Win32Port, AcceptedSocketIsNotInherited) {
    Pair pair;
    ASSERT_TRUE(pair);
    lp::Readiness found;
    ASSERT_EQ(lp::socket_wait(pair.server.get(), {true, false, false}, 5000, &found), 1);
    lp::Socket accepted = lp::socket_accept(pair.server.get());
    ASSERT_TRUE(accepted);
    DWORD flags = 0;
    ASSERT_TRUE(GetHandleInformation(reinterpret_cast<HANDLE>(accepted.get()), &flags));
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
}

// A connect to a port where nobody listens ends in the readiness wait with
// an error, and the socket's pending error says why.
TEST_F(Win32Port, RefusedConnectIsAnErrorOfTheWait) {
    int port = linkrate::test::free_port();
    lp::ResolvedAddress address;
    ASSERT_TRUE(lp::resolve_first_ipv4("127.0.0.1", std::to_string(port).c_str(), &address));
    lp::Socket s = lp::socket_create_for(address);
    ASSERT_TRUE(s);
    lp::socket_set_blocking(s.get(), false);
    lp::ConnectStart start = lp::socket_connect_start(s.get(), address);
    if (start == lp::ConnectStart::failed) return;  // refused at once: just as good
    ASSERT_EQ(start, lp::ConnectStart::in_progress);
    lp::Readiness found;
    ASSERT_EQ(lp::socket_wait(s.get(), {false, true, false}, 5000, &found), 1);
    int error = 0;
    ASSERT_EQ(lp::socket_pending_error(s.get(), &error), 0);
    EXPECT_TRUE(found.error || error != 0);
    EXPECT_EQ(error, WSAECONNREFUSED);
}

// The bytes a connection has not delivered: what the system says where it
// has the query, or 0; a test's own figure always.
TEST_F(Win32Port, UnacknowledgedBytes) {
    Pair pair;
    ASSERT_TRUE(pair);
    lp::Socket& client = pair.client;
    lp::report_unacknowledged(1234);
    EXPECT_EQ(lp::socket_unacknowledged_bytes(client.get()), 1234u);
    lp::report_unacknowledged(-1);
    // Nobody reads the far end: what was sent cannot all have been acknowledged.
    std::vector<char> block(256 * 1024, 'x');
    long sent = lp::socket_send(client.get(), block.data(), block.size());
    ASSERT_GT(sent, 0);
    std::uint64_t pending = lp::socket_unacknowledged_bytes(client.get());
    if (under_wine() && pending == 0) {
        GTEST_SKIP() << "Wine does not answer SIO_TCP_INFO; the count is 0, as on a Windows "
                        "before 10 version 1703";
    }
    EXPECT_LE(pending, static_cast<std::uint64_t>(sent));
}

// A thread that runs longer than the wait: the wait says so; then it ends and
// a second wait sees it. A detached thread runs too.
TEST_F(Win32Port, ThreadsAndWaits) {
    std::atomic<int> ran{0};
    lp::ThreadHandle slow = lp::thread_start(lp::make_thread_task([&] {
        lp::sleep_ms(300);
        ran.fetch_add(1);
    }));
    ASSERT_NE(slow, nullptr);
    EXPECT_FALSE(lp::thread_wait(slow, 20));
    EXPECT_TRUE(lp::thread_wait(slow, 5000));
    EXPECT_EQ(ran.load(), 1);

    ASSERT_TRUE(lp::thread_start_detached(lp::make_thread_task([&] { ran.fetch_add(1); })));
    EXPECT_TRUE(linkrate::test::eventually([&] { return ran.load() == 2; }, 5000));

    lp::fail_next(lp::Fault::thread);
    EXPECT_EQ(lp::thread_start(lp::make_thread_task([] {})), nullptr);
}

// The lock keeps four threads' read-modify-writes whole.
TEST_F(Win32Port, LockExcludes) {
    lp::Lock lock;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                std::lock_guard<lp::Lock> hold(lock);
                long read = counter;
                counter = read + 1;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(counter, 80000);
}

// The clock moves forward with a pause, by about the pause.
TEST_F(Win32Port, ClockAndPause) {
    double start = lp::now_seconds();
    lp::sleep_ms(100);
    double elapsed = lp::now_seconds() - start;
    EXPECT_GE(elapsed, 0.09);
    EXPECT_LT(elapsed, 2.0);
}
