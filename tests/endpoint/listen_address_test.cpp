// --listen's forms: loopback unless an address is named, and a usage error
// that names the accepted forms for anything else.
#include "args/listen_address.h"

#include <gtest/gtest.h>

#include <string>

namespace linkrate_cli {
namespace {

TEST(ListenAddress, AcceptedForms) {
    const struct {
        const char* text;
        const char* address;
        int port;
        bool loopback;
        const char* shown;
    } cases[] = {
        {"9109", "127.0.0.1", 9109, true, "127.0.0.1:9109"},
        {"localhost:9109", "127.0.0.1", 9109, true, "127.0.0.1:9109"},
        {"127.0.0.2:1", "127.0.0.2", 1, true, "127.0.0.2:1"},
        {"192.0.2.7:65535", "192.0.2.7", 65535, false, "192.0.2.7:65535"},
        {"0.0.0.0:9109", "0.0.0.0", 9109, false, "0.0.0.0:9109"},
        {"[::1]:9109", "::1", 9109, true, "[::1]:9109"},
        {"[::]:9109", "::", 9109, false, "[::]:9109"},
        {"[2001:db8::5]:80", "2001:db8::5", 80, false, "[2001:db8::5]:80"},
        {"[::ffff:127.0.0.1]:80", "::ffff:127.0.0.1", 80, true, "[::ffff:127.0.0.1]:80"},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto listen = parse_listen_address(c.text, error);
        ASSERT_TRUE(listen) << c.text << ": " << error;
        EXPECT_EQ(listen->address, c.address) << c.text;
        EXPECT_EQ(listen->port, c.port) << c.text;
        EXPECT_EQ(listen->loopback, c.loopback) << c.text;
        EXPECT_EQ(listen->text(), c.shown) << c.text;
    }
}

TEST(ListenAddress, RefusedFormsNameTheAcceptedOnes) {
    const struct {
        const char* text;
        const char* why;
    } cases[] = {
        {"", "the port must be a number from 1 to 65535"},
        {"0", "the port must be a number from 1 to 65535"},
        {"65536", "the port must be a number from 1 to 65535"},
        {"91o9", "the port must be a number from 1 to 65535"},
        {"localhost:", "the port must be a number from 1 to 65535"},
        {"localhost", "the port must be a number from 1 to 65535"},
        {":9109", "missing address"},
        {"example.com:9109", "the address must be numeric IPv4 or localhost"},
        {"[::1]:9109x", "the port must be a number from 1 to 65535"},
        {"256.1.1.1:80", "the address must be numeric IPv4 or localhost"},
        {"::1:9109", "an IPv6 address goes in brackets"},
        {"[::1]", "an IPv6 address needs ]:PORT"},
        {"[]:9109", "not a numeric IPv6 address"},
        {"[127.0.0.1]:9109", "not a numeric IPv6 address"},
        {"[localhost]:9109", "not a numeric IPv6 address"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(parse_listen_address(c.text, error)) << c.text;
        EXPECT_EQ(error, std::string("--listen '") + c.text + "': " + c.why + " (use " +
                             kListenForms + ")");
    }
}

}  // namespace
}  // namespace linkrate_cli
