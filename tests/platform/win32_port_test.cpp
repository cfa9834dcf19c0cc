// The Windows port's extras beside the contract (port_contract_test.cpp):
// what a listening socket asks of its port, accepted sockets kept from child
// processes, a refused connect seen by the readiness wait as
// WSAECONNREFUSED, the delivered-bytes query, and the UTF-8 to UTF-16 step of
// the wide resolver.
#include <gtest/gtest.h>

// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/socket.h"
#include "platform/win32/utf16.h"
#include "port_pair.h"
#include "test_support.h"

namespace lp = linkrate::platform;
using linkrate::test::port_listener;
using linkrate::test::PortPair;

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

}  // namespace

// The option asks for SO_EXCLUSIVEADDRUSE, never SO_REUSEADDR, and a second
// listener on the same port is refused.
TEST_F(Win32Port, ListenerTakesItsPortExclusively) {
    int port = 0;
    lp::Socket first = port_listener(&port);
    ASSERT_TRUE(first);
    EXPECT_EQ(get_int_option(first.get(), SO_EXCLUSIVEADDRUSE), 1);
    EXPECT_EQ(get_int_option(first.get(), SO_REUSEADDR), 0);

    lp::Socket second = lp::socket_create_tcp();
    ASSERT_TRUE(second);
    lp::socket_set_option(second.get(), lp::SocketOption::listener_address, 1);
    EXPECT_EQ(lp::socket_listen_any_ipv4(second.get(), static_cast<unsigned short>(port), 8), -1);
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
    PortPair pair;
    ASSERT_TRUE(pair);
    DWORD flags = 0;
    ASSERT_TRUE(GetHandleInformation(reinterpret_cast<HANDLE>(pair.accepted.get()), &flags));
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
    PortPair pair;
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
