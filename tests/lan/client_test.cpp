// The LAN client tests against the library's own server and against small
// scripted peers. Every test runs in a process of its own.
#include "lan/client.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "frame/messages.h"
#include "frame/result.h"
#include "frame/state.h"
#include "lan/connect.h"
#include "lan/ping_attempts.h"
#include "lan_server_fixture.h"
#include "platform/platform.h"
#include "raw_socket.h"
#include "test_support.h"

using namespace linkrate;
using namespace linkrate::test;

namespace {

constexpr const char* kHost = "127.0.0.1";

// Builds a std::string from the library's text, so a test keeps its own copy even after later
// calls rewrite the record.
std::string json() { return linkrate_result_json(); }

// A plain substring search over the whole text: a member must match exactly, quotes and value
// included, for example "\"phase\":\"ping\"".
bool json_has(const std::string& member) { return json().find(member) != std::string::npos; }

// Marks the record so that a test can see which fields a call left alone.
void mark_record() {
    // Each field gets a distinct value (1.5, 2.5, 3.5, 7, 4.5), so an equality check after a call
    // shows which fields that call left alone; phase and server are not touched here.
    update_result([](TestResult& r) {
        r.ping_ms = 1.5;
        r.download_mbps = 2.5;
        r.upload_mbps = 3.5;
        r.duration_ms = 7;
        r.jitter_ms = 4.5;
    });
}

// Calls linkrate_cancel() once `ready` holds, then after `delay_ms`.
std::thread cancel_later(
    int delay_ms, std::function<bool()> ready = [] { return true; }) {
    // Captures by copy, so delay_ms and ready outlive the caller's frame. The result of eventually
    // is ignored, so the sleep and cancel follow however that wait ends. The caller must join the
    // returned thread.
    return std::thread([=] {
        eventually(ready, 10000);
        platform::sleep_ms(delay_ms);
        linkrate_cancel();
    });
}

class AgainstServer : public LanServerTest {
protected:
    void SetUp() override {
        LanServerTest::SetUp();
        server_text_ = "\"server\":\"127.0.0.1:" + std::to_string(port_) + "\"";
    }

    std::string server_text_;
};

// Speaks the protocol like the server, but answers a ping with `echo`.
void protocol_peer(RawConn& conn, unsigned char echo) {
    // One command byte picks the reply: "P" answers with `echo`, "D" streams 64 KiB blocks of 0x5A
    // until a send fails, "U" reads until the client closes. Any other byte, or none, ends the
    // exchange.
    std::string command = conn.read_up_to(1);
    if (command == "P") {
        conn.send_byte(echo);
    } else if (command == "D") {
        while (conn.send_fill(0x5A, 65536)) {
        }
    } else if (command == "U") {
        bool closed = false;
        conn.read_to_end(&closed);
    }
}

}  // namespace

// --- Against the library's own server ---------------------------------------------

TEST_F(AgainstServer, PingRecordsMeanServerAndPhase) {
    mark_record();
    // Three pings; the test then expects only ping_ms, server and phase to change, with the other
    // marked values still in the text.
    double ms = linkrate_ping(kHost, port_, 3);
    ASSERT_GT(ms, 0.0) << linkrate_last_error();
    EXPECT_EQ(g_last_result.ping_ms, ms);
    EXPECT_TRUE(json_has(server_text_)) << json();
    EXPECT_TRUE(json_has("\"phase\":\"ping\""));
    EXPECT_TRUE(
        json_has("\"download_mbps\":2.5,\"upload_mbps\":3.5,\"duration_ms\":7,"
                 "\"jitter_ms\":4.5"))
        << json();
}

TEST_F(AgainstServer, DownloadAndUploadRecordTheirOwnFields) {
    mark_record();
    // A download writes download_mbps and duration_ms but keeps the marked upload_mbps; the upload
    // that follows must in turn keep the download's result and the marked ping and jitter.
    double down = linkrate_download(kHost, port_, 200);
    ASSERT_GT(down, 0.0) << linkrate_last_error();
    EXPECT_EQ(g_last_result.download_mbps, down);
    EXPECT_EQ(g_last_result.upload_mbps, 3.5);
    EXPECT_EQ(g_last_result.duration_ms, 200);
    EXPECT_TRUE(json_has("\"phase\":\"download\""));

    double up = linkrate_upload(kHost, port_, 150);
    ASSERT_GT(up, 0.0) << linkrate_last_error();
    EXPECT_EQ(g_last_result.upload_mbps, up);
    EXPECT_EQ(g_last_result.download_mbps, down);
    EXPECT_EQ(g_last_result.duration_ms, 150);
    EXPECT_EQ(g_last_result.ping_ms, 1.5);
    EXPECT_EQ(g_last_result.jitter_ms, 4.5);
    EXPECT_TRUE(json_has(server_text_));
    EXPECT_TRUE(json_has("\"phase\":\"upload\""));
    // A successful call leaves the error text empty.
    EXPECT_STREQ(linkrate_last_error(), "");
}

TEST_F(AgainstServer, ZeroDurationMeansTwoSeconds) {
    // A duration of 0 is taken as 2000 ms: the call must last at least 2 s and the record must say
    // 2000.
    double start = platform::now_seconds();
    ASSERT_GT(linkrate_download(kHost, port_, 0), 0.0);
    EXPECT_GE(platform::now_seconds() - start, 2.0);
    EXPECT_TRUE(json_has("\"duration_ms\":2000"));
}

TEST_F(AgainstServer, OneMillisecondStillMovesABlock) {
    // Even 1 ms must move at least one block, so the rate is above zero; a negative duration, like
    // zero, becomes 2000 ms.
    EXPECT_GT(linkrate_upload(kHost, port_, 1), 0.0);
    EXPECT_GT(linkrate_download(kHost, port_, -5), 0.0) << "negative: 2000 ms";
    EXPECT_EQ(g_last_result.duration_ms, 2000);
}

TEST_F(AgainstServer, FullRunCompletes) {
    // With 200 ms per transfer, the record must carry that duration, the server and the phase
    // "complete".
    ASSERT_EQ(linkrate_run_all(kHost, port_, 200), 0) << linkrate_last_error();
    EXPECT_GT(g_last_result.ping_ms, 0.0);
    EXPECT_GT(g_last_result.download_mbps, 0.0);
    EXPECT_GT(g_last_result.upload_mbps, 0.0);
    EXPECT_TRUE(json_has("\"duration_ms\":200"));
    EXPECT_TRUE(json_has(server_text_));
    EXPECT_TRUE(json_has("\"phase\":\"complete\"")) << json();
}

TEST_F(AgainstServer, CancelBeforeTheCallIsDiscarded) {
    // A cancel made while no test runs must not end the next call: the ping succeeds with no error
    // text.
    linkrate_cancel();
    EXPECT_GT(linkrate_ping(kHost, port_, 2), 0.0);
    EXPECT_STREQ(linkrate_last_error(), "");
}

TEST_F(AgainstServer, CancelEndsEachTestWithItsPartialResult) {
    struct Case {
        const char* phase;
        double (*test)(const char*, int32_t, int32_t);
        int32_t argument;  // a count of pings, or a duration
    };
    // The arguments (100000 pings, 20 s transfers) are far longer than the 10 s bound below, so
    // only the cancel at about 300 ms can end each call in time.
    const Case cases[] = {{"ping", linkrate_ping, 100000},
                          {"download", linkrate_download, 20000},
                          {"upload", linkrate_upload, 20000}};
    for (const Case& c : cases) {
        std::thread canceller = cancel_later(300);
        double start = platform::now_seconds();
        double result = c.test(kHost, port_, c.argument);
        double elapsed = platform::now_seconds() - start;
        canceller.join();
        // A cancelled test still returns its partial result, not -1, and records its own phase;
        // the flag is left set for the caller to see.
        EXPECT_GE(result, 0.0) << c.phase;
        EXPECT_LT(elapsed, 10.0) << c.phase;
        EXPECT_STREQ(linkrate_last_error(), msg::kCancelled) << c.phase;
        EXPECT_EQ(g_cancel_flag.load(), 1) << "the flag stays set: " << c.phase;
        EXPECT_STREQ(g_last_result.phase, c.phase);
    }
}

TEST_F(AgainstServer, CancelDuringTheRunsDownloadSkipsTheUpload) {
    // The ready check waits until the run has recorded its ping, so the cancel 300 ms later lands
    // during the download.
    std::thread canceller = cancel_later(300, [] {
        std::lock_guard<platform::Lock> hold(g_mutex);  // the run writes the record meanwhile
        return std::string(g_last_result.phase) == "ping";
    });
    EXPECT_EQ(linkrate_run_all(kHost, port_, 20000), -1);
    canceller.join();
    EXPECT_STREQ(linkrate_last_error(), msg::kCancelled);
    EXPECT_TRUE(json_has("\"phase\":\"download\"")) << json();
    // Expects upload_mbps at 0.0 after the run, since the upload never ran.
    EXPECT_EQ(g_last_result.upload_mbps, 0.0) << "the upload never ran";
    EXPECT_GT(g_last_result.download_mbps, 0.0);
}

// A cancel that lands after one test of the full run returned and before the
// next one started: the run stops there, and the next test never starts.
std::atomic<int> g_seam_calls{0};
std::atomic<int> g_cancel_at_call{0};

void cancel_at_chosen_gap() {
    // The pre-increment makes the first call number 1, so gap 1 cancels at the first call and gap
    // 2 at the second.
    if (++g_seam_calls == g_cancel_at_call.load()) linkrate_cancel();
}

TEST_F(AgainstServer, CancelBetweenTheRunsTestsIsKept) {
    const struct {
        int gap;                  // 1: after the ping, 2: after the download
        const char* phase_after;  // what the tests that ran left in the record
    } cases[] = {{1, "ping"}, {2, "download"}};
    // The hook runs between the run's tests; it is cleared at the end so no later code calls it.
    g_before_next_lan_test.store(cancel_at_chosen_gap);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gap);
        // The record and call counter are reset per case, so values from the gap-1 case cannot
        // satisfy the gap-2 checks.
        mark_record();
        g_seam_calls.store(0);
        g_cancel_at_call.store(c.gap);
        const double start = platform::now_seconds();
        EXPECT_EQ(linkrate_run_all(kHost, port_, 3000), -1);
        const double elapsed = platform::now_seconds() - start;
        EXPECT_STREQ(linkrate_last_error(), msg::kCancelled);
        EXPECT_STREQ(g_last_result.phase, c.phase_after);
        // The call count equals the gap only if the hook was never reached again, that is, if no
        // further test started after the cancel.
        EXPECT_EQ(g_seam_calls.load(), c.gap) << "no further test after the cancel";
        EXPECT_GT(g_last_result.ping_ms, 0.0);
        EXPECT_NE(g_last_result.ping_ms, 1.5) << "the ping ran and recorded";
        EXPECT_EQ(g_last_result.upload_mbps, 3.5) << "the upload never ran";
        if (c.gap == 1) {
            EXPECT_EQ(g_last_result.download_mbps, 2.5) << "the download never ran";
            // With 3000 ms transfers, gap 1 must finish well before one transfer could run (under
            // 2.5 s); gap 2 allows one transfer but not two (under 5.5 s against about 6 s).
            EXPECT_LT(elapsed, 2.5) << "neither transfer ran";
        } else {
            EXPECT_GT(g_last_result.download_mbps, 0.0);
            EXPECT_LT(elapsed, 5.5) << "the upload did not run";
        }
    }
    g_before_next_lan_test.store(nullptr);
}

TEST_F(AgainstServer, HundredsOfTestsLeaveNothingBehind) {
    // 300 short tests in a row; afterwards thread and descriptor counts must settle back to the
    // fixture's baseline plus one within 8 s.
    for (int i = 0; i < 200; ++i) ASSERT_GT(linkrate_ping(kHost, port_, 1), 0.0);
    for (int i = 0; i < 50; ++i) {
        ASSERT_GE(linkrate_download(kHost, port_, 1), 0.0);
        ASSERT_GE(linkrate_upload(kHost, port_, 1), 0.0);
    }
    EXPECT_TRUE(eventually([&] { return thread_count() == base_threads_ + 1; }, 8000));
    EXPECT_TRUE(eventually([&] { return open_descriptor_count() == base_fds_ + 1; }, 8000));
}

// --- Bad input and failed connections ------------------------------------------------

// Each client test against host:port returns its failure with the message given.
void expect_every_test_fails(const char* host, int32_t port, const char* ping_message,
                             const char* transfer_message, const char* run_message) {
    // A null host is shown as "(null)" in the trace, for example "(null):5201".
    SCOPED_TRACE(std::string(host ? host : "(null)") + ":" + std::to_string(port));
    EXPECT_EQ(linkrate_ping(host, port, 3), -1.0);
    EXPECT_STREQ(linkrate_last_error(), ping_message);
    EXPECT_EQ(linkrate_download(host, port, 100), -1.0);
    EXPECT_STREQ(linkrate_last_error(), transfer_message);
    EXPECT_EQ(linkrate_upload(host, port, 100), -1.0);
    EXPECT_STREQ(linkrate_last_error(), transfer_message);
    EXPECT_EQ(linkrate_run_all(host, port, 100), -1);
    EXPECT_STREQ(linkrate_last_error(), run_message);
}

// A null host and ports 0 and -1 are rejected by every entry point with the same message.
TEST(ClientInput, InvalidHostOrPortTouchesNothing) {
    ASSERT_EQ(linkrate_init(), 0);
    mark_record();
    const std::string before = json();
    const struct {
        const char* host;
        int32_t port;
    } cases[] = {{nullptr, 5201}, {kHost, 0}, {kHost, -1}};
    for (const auto& c : cases) {
        // The flag is set before each case and must still be set afterwards, so rejection happens
        // before a call clears it; the record text must not change at all.
        linkrate_cancel();
        expect_every_test_fails(c.host, c.port, msg::kInvalidHostOrPort, msg::kInvalidHostOrPort,
                                msg::kInvalidHostOrPort);
        EXPECT_EQ(g_cancel_flag.load(), 1) << "not touched on this path";
    }
    EXPECT_EQ(json(), before);
}

TEST(ClientInput, UnreachablePeersFailWithTheirMessages) {
    ASSERT_EQ(linkrate_init(), 0);
    mark_record();
    const std::string before = json();
    // Port 0 lets the system pick a free port; closing it afterwards leaves a port known to
    // refuse.
    RawConn closed_port = raw_listen(0);
    const int nobody = local_port(closed_port);
    closed_port.close();  // nothing listens there now: refused at once
    const struct {
        const char* host;
        int32_t port;
    } cases[] = {
        {kHost, 65536}, {kHost, 70000}, {kHost, nobody}, {"::1", nobody}, {"no such host", nobody}};
    for (const auto& c : cases) {
        double start = platform::now_seconds();
        expect_every_test_fails(c.host, c.port, msg::kNoPings, msg::kConnectFailed,
                                msg::kAllTestsFailed);
        // Out-of-range ports must fail in under a second, as no connection is tried and no pauses
        // come between attempts.
        if (c.port > 65535) {
            EXPECT_LT(platform::now_seconds() - start, 1.0) << "no network call, no pause";
        }
    }
    EXPECT_EQ(json(), before);
}

TEST(ClientInput, ServerTextIsCutToTheRecord) {
    // A 300-character host is kept as its first 255 characters in the record's server field.
    std::string host(300, 'h');
    record_lan_result(host.c_str(), 5201, kPhasePing, [](TestResult&) {});
    EXPECT_EQ(std::string(g_last_result.server), host.substr(0, 255));
}

TEST(ClientInput, InjectedFailures) {
    ScriptedPeer peer([](RawConn& conn) { protocol_peer(conn, 'P'); });
    ASSERT_EQ(linkrate_init(), 0);
    // The first connect fails and the second attempt replies, so the ping succeeds and the peer
    // sees exactly one connection.
    platform::fail_next(platform::Fault::connect);
    EXPECT_GT(linkrate_ping(kHost, peer.port(), 2), 0.0) << "one of two attempts fails";
    EXPECT_EQ(peer.connections(), 1);

    // A failed socket creation counts as a connect failure for a transfer.
    platform::fail_next(platform::Fault::socket);
    EXPECT_EQ(linkrate_download(kHost, peer.port(), 50), -1.0);
    EXPECT_STREQ(linkrate_last_error(), msg::kConnectFailed);

    mark_record();
    // A failed allocation ends an upload or download with the out-of-memory message and leaves the
    // marked record as it was.
    platform::fail_next(platform::Fault::alloc);
    EXPECT_EQ(linkrate_upload(kHost, peer.port(), 50), -1.0);
    EXPECT_STREQ(linkrate_last_error(), msg::kOutOfMemory);
    platform::fail_next(platform::Fault::alloc);
    EXPECT_EQ(linkrate_download(kHost, peer.port(), 50), -1.0);
    EXPECT_STREQ(linkrate_last_error(), msg::kOutOfMemory);
    EXPECT_EQ(g_last_result.download_mbps, 2.5) << "record unchanged";
    EXPECT_EQ(g_last_result.upload_mbps, 3.5);
}

// --- Against scripted peers -----------------------------------------------------------

TEST(ClientPeer, WrongEchoFailsEveryPingWithPauses) {
    ScriptedPeer peer([](RawConn& conn) { protocol_peer(conn, 'Q'); });
    ASSERT_EQ(linkrate_init(), 0);
    double start = platform::now_seconds();
    // Four attempts each connect and get a wrong echo: four connections, three 20 ms pauses
    // between them (at least 0.06 s), no success, so nothing is recorded and the phase stays as
    // linkrate_init left it.
    EXPECT_EQ(linkrate_ping(kHost, peer.port(), 4), -1.0);
    EXPECT_GE(platform::now_seconds() - start, 0.06) << "three pauses of 20 ms";
    EXPECT_STREQ(linkrate_last_error(), msg::kNoPings);
    EXPECT_EQ(peer.connections(), 4);
    EXPECT_STREQ(g_last_result.phase, "idle");
}

TEST(ClientPeer, CloseRightAfterAcceptGivesZero) {
    ScriptedPeer peer([](RawConn& conn) { conn.close(); });
    ASSERT_EQ(linkrate_init(), 0);
    // The error text is set beforehand so the test can see that the call leaves it unchanged.
    set_last_error(msg::kAllTestsFailed);
    EXPECT_EQ(linkrate_ping(kHost, peer.port(), 1), -1.0);
    set_last_error(msg::kAllTestsFailed);
    // A peer that closes at once gives a download of 0.0, not -1: the transfer is recorded with
    // zero rate and its phase, and no error text is set.
    EXPECT_EQ(linkrate_download(kHost, peer.port(), 1000), 0.0);
    EXPECT_STREQ(linkrate_last_error(), msg::kAllTestsFailed) << "no text for a closed peer";
    EXPECT_TRUE(json_has("\"download_mbps\":0.0")) << json();
    EXPECT_TRUE(json_has("\"phase\":\"download\""));
    EXPECT_GE(linkrate_upload(kHost, peer.port(), 1000), 0.0);
    EXPECT_TRUE(json_has("\"phase\":\"upload\""));
    EXPECT_STREQ(linkrate_last_error(), msg::kAllTestsFailed);
}

TEST(ClientPeer, ResetMidStreamKeepsWhatArrived) {
    ScriptedPeer peer([](RawConn& conn) {
        // The peer sends 1 MiB, then resets the connection; what arrived before the reset still
        // yields a positive rate and no error.
        conn.read_up_to(1);
        conn.send_fill(0x5A, 1 << 20);
        platform::sleep_ms(100);
        conn.close_with_reset();
    });
    ASSERT_EQ(linkrate_init(), 0);
    double mbps = linkrate_download(kHost, peer.port(), 5000);
    EXPECT_GT(mbps, 0.0);
    EXPECT_STREQ(linkrate_last_error(), "");
    EXPECT_EQ(g_last_result.download_mbps, mbps);
}

TEST(ClientPeer, UploadCountsOnlyWhatThePeerAcknowledged) {
    std::atomic<long> received{0};
    ScriptedPeer peer([&](RawConn& conn) {
        bool closed = false;
        received += static_cast<long>(conn.read_to_end(&closed).size());
    });
    ASSERT_EQ(linkrate_init(), 0);
    // The connection tells more bytes unacknowledged than it was handed:
    // nothing counts as arrived.
    platform::report_unacknowledged(1LL << 40);
    EXPECT_EQ(linkrate_upload(kHost, peer.port(), 200), 0.0);
    EXPECT_EQ(g_last_result.upload_mbps, 0.0);
    EXPECT_TRUE(json_has("\"phase\":\"upload\""));
    EXPECT_TRUE(eventually([&] { return received.load() > 65536; }, 5000)) << "blocks went out";
    // With the fault cleared, the same upload gives a positive rate again.
    platform::clear_faults();
    EXPECT_GT(linkrate_upload(kHost, peer.port(), 200), 0.0);
}

TEST(ClientPeer, UploadSendsOnlyFillBytesOnOneConnection) {
    std::atomic<long> good_bytes{0};
    std::atomic<long> bad_bytes{0};
    std::string command;
    ScriptedPeer peer([&](RawConn& conn) {
        command = conn.read_up_to(1);
        bool closed = false;
        std::string data = conn.read_to_end(&closed);
        // Every byte after the command must be the 0xA5 fill. The total must be a multiple of
        // 65536, and the peer must see a single connection.
        good_bytes = std::count(data.begin(), data.end(), '\xA5');
        bad_bytes = static_cast<long>(data.size()) - good_bytes;
    });
    ASSERT_EQ(linkrate_init(), 0);
    EXPECT_GT(linkrate_upload(kHost, peer.port(), 200), 0.0);
    ASSERT_TRUE(eventually([&] { return good_bytes.load() > 0; }, 5000));
    EXPECT_EQ(command, "U");
    EXPECT_EQ(bad_bytes.load(), 0);
    EXPECT_EQ(good_bytes.load() % 65536, 0) << "whole blocks, bar a short last send";
    EXPECT_EQ(peer.connections(), 1);
}

TEST(ClientPeer, FullRunWithFailingPingStillCompletes) {
    ScriptedPeer peer([](RawConn& conn) { protocol_peer(conn, 'Q'); });
    ASSERT_EQ(linkrate_init(), 0);
    mark_record();
    // The run still completes and returns 0 when every ping fails; the ping's message stays and
    // the marked ping_ms is kept. Seven connections are expected: five ping attempts, then one
    // each for the download and the upload.
    EXPECT_EQ(linkrate_run_all(kHost, peer.port(), 100), 0);
    EXPECT_STREQ(linkrate_last_error(), msg::kNoPings);
    EXPECT_EQ(g_last_result.ping_ms, 1.5);
    EXPECT_TRUE(json_has("\"phase\":\"complete\""));
    EXPECT_EQ(peer.connections(), 5 + 2);
}

TEST(ClientPeer, CancelBeforeAnyPingSucceeded) {
    // The peer holds its wrong reply for 300 ms, so the cancel at about 100 ms lands during the
    // first attempt.
    ScriptedPeer peer([](RawConn& conn) {
        conn.read_up_to(1);
        platform::sleep_ms(300);
        conn.send_byte('Q');
    });
    ASSERT_EQ(linkrate_init(), 0);
    std::thread canceller = cancel_later(100);
    EXPECT_EQ(linkrate_ping(kHost, peer.port(), 5), -1.0);
    canceller.join();
    // The attempt under way finishes with a wrong echo and no other starts; with no reply at all,
    // the message is "no pings", not "cancelled".
    EXPECT_STREQ(linkrate_last_error(), msg::kNoPings);
    EXPECT_EQ(peer.connections(), 1) << "the attempt under way completes; no other starts";
}

// --- The connection itself -----------------------------------------------------------

TEST(Connect, ReturnsATunedBlockingSocket) {
    RawConn listener = raw_listen(0);
    platform::Socket socket = connect_to_host(kHost, local_port(listener), 2000);
    ASSERT_TRUE(socket);
    // The socket must be blocking, have TCP_NODELAY set, and have 5 s receive and send timeouts.
    EXPECT_EQ(fcntl(socket.get(), F_GETFL) & O_NONBLOCK, 0);
    int no_delay = 0;
    socklen_t length = sizeof no_delay;
    getsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &no_delay, &length);
    EXPECT_EQ(no_delay, 1);
    timeval timeout{};
    // getsockopt overwrote length with the size of an int, so it is reset before reading a
    // timeval.
    length = sizeof timeout;
    getsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, &length);
    EXPECT_EQ(timeout.tv_sec, 5);
    getsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, &length);
    EXPECT_EQ(timeout.tv_sec, 5);
}

TEST(Connect, WaitsOnlyWholeSeconds) {
    // A listener whose queue is full drops further connection requests, so a
    // connection stays under way.
    RawConn listener = raw_listen(0, 0);
    // The one queued connection fills the backlog of 0, so later connects to this port stay
    // pending until their timeout.
    int port = local_port(listener);
    RawConn queued = raw_connect(port);
    ASSERT_TRUE(queued);
    const struct {
        int timeout_ms;
        double at_least, below;
    } cases[] = {{999, 0.0, 0.5}, {1999, 0.95, 1.9}};
    for (const auto& c : cases) {
        double start = platform::now_seconds();
        EXPECT_FALSE(connect_to_host(kHost, port, c.timeout_ms));
        double elapsed = platform::now_seconds() - start;
        EXPECT_GE(elapsed, c.at_least) << c.timeout_ms;
        EXPECT_LT(elapsed, c.below) << c.timeout_ms;
    }
}

// --- The ping's attempt loop, with a stand-in attempt -------------------------------

namespace {

// Counts calls to the attempt and pause callbacks, next to the tally the loop returns.
struct LoopRun {
    int attempts = 0;
    int pauses = 0;
    PingTally tally;
};

// Runs the loop for `count` attempts whose outcome `outcome(attempt)` gives
// (attempt counts from 1). An attempt beyond `count` asks for a cancel, so a
// loop that runs on stops at its next check instead of running without end.
template <class Count>
LoopRun run_loop(Count count, const std::function<PingOutcome(int)>& outcome) {
    // The flag is cleared first, so a cancel left by an earlier run cannot end this one early.
    g_cancel_flag.store(0);
    LoopRun run;
    run.tally = run_ping_attempts(
        count,
        [&](double* round_trip_ms) {
            ++run.attempts;
            // The guard cancels only if the loop asks for more attempts than `count`; the tests
            // then find the flag set.
            if (run.attempts > static_cast<int>(count)) linkrate_cancel();
            *round_trip_ms = 2.0;
            return outcome(run.attempts);
        },
        [&] { ++run.pauses; });
    return run;
}

}  // namespace

// Every count ends after exactly its attempts, up to the largest count of the
// counter's type, whether the last attempt connected or not.
TEST(PingAttempts, EveryCountEndsAfterItsAttempts) {
    ASSERT_EQ(linkrate_init(), 0);
    struct Pattern {
        const char* name;
        PingOutcome (*outcome)(int attempt, int count);
        bool pauses;  // whether connected attempts leave pauses between them
        bool counts;  // whether the attempts count as successes
    };
    // Pauses come only after connected attempts. With "last without connection" and count 5,
    // attempts 1 to 4 reply and 5 does not connect: 4 pauses, 4 successes.
    const Pattern patterns[] = {
        {"no connection", [](int, int) { return PingOutcome::no_connection; }, false, false},
        {"replied", [](int, int) { return PingOutcome::replied; }, true, true},
        {"wrong echo", [](int, int) { return PingOutcome::failed; }, true, false},
        {"last without connection",
         [](int a, int n) { return a == n ? PingOutcome::no_connection : PingOutcome::replied; },
         true, true},
    };
    for (const Pattern& p : patterns) {
        for (int count : {1, 2, 5, 1000}) {
            LoopRun run = run_loop(count, [&](int a) { return p.outcome(a, count); });
            EXPECT_EQ(run.attempts, count) << p.name << ", count " << count;
            EXPECT_EQ(run.pauses, p.pauses ? count - 1 : 0) << p.name << ", count " << count;
            // A last attempt that does not reply takes one success off the patterns that count
            // successes.
            const bool last_missing = p.outcome(count, count) != PingOutcome::replied;
            EXPECT_EQ(run.tally.successes, p.counts ? count - (last_missing ? 1 : 0) : 0)
                << p.name << ", count " << count;
        }
        // The largest count of an 8-bit counter: the attempt number would
        // overflow after the last attempt; the loop must end there all the same.
        constexpr std::int8_t kMax = INT8_MAX;
        // With a count of 127, a further attempt would be attempt 128; the flag staying 0 shows
        // the guard never fired.
        LoopRun run = run_loop(kMax, [&](int a) { return p.outcome(a, kMax); });
        EXPECT_EQ(run.attempts, kMax) << p.name << ", largest count";
        EXPECT_EQ(g_cancel_flag.load(), 0) << p.name << ": the loop ran past its count";
    }
}

TEST(PingAttempts, CancelDuringAnAttemptEndsTheLoopAfterIt) {
    ASSERT_EQ(linkrate_init(), 0);
    for (PingOutcome outcome : {PingOutcome::replied, PingOutcome::no_connection}) {
        // A cancel during attempt 3 of 5 ends the loop after that attempt; replied attempts leave
        // pauses after attempts 1 and 2 only, unconnected ones leave none.
        LoopRun run = run_loop(5, [&](int a) {
            if (a == 3) linkrate_cancel();
            return outcome;
        });
        EXPECT_EQ(run.attempts, 3);
        EXPECT_EQ(run.pauses, outcome == PingOutcome::replied ? 2 : 0) << "none after the cancel";
        EXPECT_STREQ(linkrate_last_error(), msg::kCancelled);
        // During the last attempt, a cancel changes nothing; the flag stays set.
        set_last_error("");
        // A cancel during the last of 3 attempts sets no message, since the loop ends anyway; the
        // flag stays set.
        run = run_loop(3, [&](int a) {
            if (a == 3) linkrate_cancel();
            return outcome;
        });
        EXPECT_EQ(run.attempts, 3);
        EXPECT_STREQ(linkrate_last_error(), "");
        EXPECT_EQ(g_cancel_flag.load(), 1);
    }
}
