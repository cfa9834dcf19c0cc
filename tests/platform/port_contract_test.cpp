// The platform port's contract (src/platform/platform.h and socket.h), the
// same cases on every port: the socket library's start-up and holds, host
// names, the clock and pauses, the lock, the heap, threads and their waits,
// the injected faults, and sockets: creation and options, the listener's and
// the accepted socket's modes, connects that succeed and connects that are
// refused, readiness waits, transfers, time-outs and closes, and the count of
// bytes not yet acknowledged. What only one system shows is in its extras,
// posix_port_test.cpp and win32_port_test.cpp. Time bounds are generous: a
// case checks that a wait ends and about when, never how exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/socket.h"
#include "port_pair.h"
#include "test_support.h"

namespace lp = linkrate::platform;
using linkrate::test::eventually;
using linkrate::test::port_accept;
using linkrate::test::port_connect;
using linkrate::test::port_listener;
using linkrate::test::PortPair;

namespace {

// Every case holds a start of the socket library (Windows needs it before any
// socket) and leaves no fault armed behind it.
class PortContract : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(lp::socket_library_start(), 0); }
    void TearDown() override {
        lp::clear_faults();
        lp::socket_library_cleanup();
    }
};

// Sends all of `size` bytes of `fill`; false when a send fails.
bool send_all(lp::SocketHandle s, char fill, std::size_t size) {
    const std::string block(size, fill);
    std::size_t sent = 0;
    while (sent < size) {
        const long n = lp::socket_send(s, block.data() + sent, size - sent);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Receives until `size` bytes arrived, the peer closed, or a receive failed.
std::size_t receive_up_to(lp::SocketHandle s, std::size_t size) {
    std::vector<char> buffer(65536);
    std::size_t got = 0;
    while (got < size) {
        const long n = lp::socket_recv(s, buffer.data(), std::min(buffer.size(), size - got));
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

// Records on which thread it was destroyed, once it owns the record.
class DestroyWitness {
public:
    explicit DestroyWitness(std::thread::id* where) : where_(where) {}
    DestroyWitness(DestroyWitness&& other) noexcept
        : where_(std::exchange(other.where_, nullptr)) {}
    DestroyWitness& operator=(DestroyWitness&&) = delete;
    DestroyWitness(const DestroyWitness&) = delete;
    DestroyWitness& operator=(const DestroyWitness&) = delete;
    ~DestroyWitness() {
        if (where_ != nullptr) *where_ = std::this_thread::get_id();
    }

private:
    std::thread::id* where_;
};

}  // namespace

// --- Socket library start-up ---------------------------------------------------

// Starts are counted, each matched by its own clean-up; a hold is taken and
// released, also for a scope; the injected fault fails the next start only.
TEST_F(PortContract, SocketLibraryStartsHoldsAndFailsOnRequest) {
    ASSERT_EQ(lp::socket_library_start(), 0);
    lp::socket_library_cleanup();
    ASSERT_TRUE(lp::socket_library_hold());
    lp::socket_library_release();
    {
        lp::SocketLibraryHold hold;
        EXPECT_TRUE(lp::socket_create_tcp());
    }
    EXPECT_TRUE(lp::socket_create_tcp()) << "the fixture's own start still holds";

    lp::fail_next(lp::Fault::socket_startup);
    EXPECT_NE(lp::socket_library_start(), 0);
    ASSERT_EQ(lp::socket_library_start(), 0);
    lp::socket_library_cleanup();
}

// --- Host names ------------------------------------------------------------------

// A UTF-8 name in its IDN form, an ASCII name as it is; a name that is not
// UTF-8, or a form that does not fit, is refused.
TEST_F(PortContract, HostNamesTakeTheirIdnForm) {
    const std::string utf8 = "b\xC3\xBC" + std::string("cher.example");
    const std::string latin1 = "b\xFC" + std::string("cher.example");
    char out[256];
    ASSERT_TRUE(lp::host_to_ascii("plain-host.example", out, sizeof out));
    EXPECT_STREQ(out, "plain-host.example");
    ASSERT_TRUE(lp::host_to_ascii(utf8.c_str(), out, sizeof out));
    EXPECT_STREQ(out, "xn--bcher-kva.example");
    EXPECT_FALSE(lp::host_to_ascii(latin1.c_str(), out, sizeof out)) << "Latin-1 is not UTF-8";
    char small[8];
    EXPECT_FALSE(lp::host_to_ascii(utf8.c_str(), small, sizeof small));
}

// --- Clock and pauses --------------------------------------------------------------

// Readings never go back, and a pause moves the clock on by about its length.
// A pause of nothing returns at once.
TEST_F(PortContract, ClockIsMonotonicAndPausesAdvanceIt) {
    double previous = lp::now_seconds();
    for (int i = 0; i < 10000; ++i) {
        const double now = lp::now_seconds();
        ASSERT_GE(now, previous);
        previous = now;
    }
    const double start = lp::now_seconds();
    lp::sleep_ms(100);
    const double elapsed = lp::now_seconds() - start;
    EXPECT_GE(elapsed, 0.09);
    EXPECT_LT(elapsed, 5.0);

    const double before_nothing = lp::now_seconds();
    lp::sleep_ms(0);
    lp::sleep_ms(-5);
    EXPECT_LT(lp::now_seconds() - before_nothing, 1.0);
}

// --- Locks ---------------------------------------------------------------------------

// The lock keeps the read-modify-writes of four of the port's threads whole.
TEST_F(PortContract, LockExcludes) {
    lp::Lock lock;
    long counter = 0;
    std::vector<lp::ThreadHandle> threads;
    threads.reserve(4);
    for (int t = 0; t < 4; ++t) {
        threads.push_back(lp::thread_start(lp::make_thread_task([&] {
            for (int i = 0; i < 20000; ++i) {
                std::lock_guard<lp::Lock> hold(lock);
                const long read = counter;
                counter = read + 1;
            }
        })));
    }
    for (const auto& thread : threads) {
        ASSERT_NE(thread, nullptr);
        ASSERT_TRUE(lp::thread_wait(thread, 30000));
    }
    std::lock_guard<lp::Lock> hold(lock);
    EXPECT_EQ(counter, 80000);
}

// --- Keeping the library loaded ----------------------------------------------------

TEST_F(PortContract, LibraryCanBePinned) { EXPECT_TRUE(lp::pin_library()); }

// --- Heap -----------------------------------------------------------------------------

// Blocks to write into; the injected fault fails the next allocation, after
// the number of successes it was told to skip.
TEST_F(PortContract, HeapAllocatesAndFailsOnRequest) {
    void* block = lp::heap_alloc(64);
    ASSERT_NE(block, nullptr);
    std::memset(block, 0x5A, 64);
    lp::heap_free(block);

    lp::fail_next(lp::Fault::alloc);
    EXPECT_EQ(lp::heap_alloc(64), nullptr);
    EXPECT_TRUE(lp::heap_block(16) != nullptr);

    lp::fail_next(lp::Fault::alloc, 1);
    lp::HeapBlock first = lp::heap_block(16);
    lp::HeapBlock second = lp::heap_block(16);
    lp::HeapBlock third = lp::heap_block(16);
    EXPECT_TRUE(first != nullptr);
    EXPECT_TRUE(second == nullptr);
    EXPECT_TRUE(third != nullptr);
}

// --- Threads ----------------------------------------------------------------------------

// A thread that runs longer than the wait: the wait says so; then it ends and
// a second wait sees it. A detached thread runs too.
TEST_F(PortContract, ThreadsAndWaits) {
    std::atomic<int> ran{0};
    lp::ThreadHandle slow = lp::thread_start(lp::make_thread_task([&] {
        lp::sleep_ms(300);
        ran.fetch_add(1);
    }));
    ASSERT_NE(slow, nullptr);
    EXPECT_FALSE(lp::thread_wait(slow, 20));
    EXPECT_TRUE(lp::thread_wait(slow, 5000));
    EXPECT_EQ(ran.load(), 1);
    EXPECT_TRUE(lp::thread_wait(slow, 0)) << "an ended thread stays ended";

    ASSERT_TRUE(lp::thread_start_detached(lp::make_thread_task([&] { ran.fetch_add(1); })));
    EXPECT_TRUE(eventually([&] { return ran.load() == 2; }, 5000));

    lp::fail_next(lp::Fault::thread);
    EXPECT_EQ(lp::thread_start(lp::make_thread_task([] {})), nullptr);
}

// Dropping the handle neither stops the thread nor waits for it.
TEST_F(PortContract, DroppedHandleLeavesTheThreadRunning) {
    auto go = std::make_shared<std::atomic<bool>>(false);
    auto done = std::make_shared<std::atomic<bool>>(false);
    lp::ThreadHandle thread = lp::thread_start(lp::make_thread_task([go, done] {
        while (!go->load()) lp::sleep_ms(1);
        done->store(true);
    }));
    ASSERT_NE(thread, nullptr);
    thread.reset();
    go->store(true);
    EXPECT_TRUE(eventually([&] { return done->load(); }, 5000));
}

// A body that owns what it needs, move-only included; a task that never runs
// (no task, an injected failure) is destroyed on the calling thread.
TEST_F(PortContract, TaskThatNeverRunsIsDestroyedByTheCaller) {
    EXPECT_EQ(lp::thread_start(nullptr), nullptr);
    EXPECT_FALSE(lp::thread_start_detached(nullptr));

    std::atomic<bool> ran{false};
    std::thread::id destroyed_on;
    lp::fail_next(lp::Fault::thread);
    EXPECT_EQ(lp::thread_start(lp::make_thread_task(
                  [witness = DestroyWitness(&destroyed_on), &ran] { ran.store(true); })),
              nullptr);
    EXPECT_EQ(destroyed_on, std::this_thread::get_id());

    destroyed_on = {};
    lp::fail_next(lp::Fault::thread);
    EXPECT_FALSE(lp::thread_start_detached(lp::make_thread_task(
        [witness = DestroyWitness(&destroyed_on), &ran] { ran.store(true); })));
    EXPECT_EQ(destroyed_on, std::this_thread::get_id());
    EXPECT_FALSE(ran.load());

    auto owned = std::make_unique<int>(7);
    std::atomic<int> seen{0};
    lp::ThreadHandle thread = lp::thread_start(
        lp::make_thread_task([owned = std::move(owned), &seen] { seen.store(*owned); }));
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(lp::thread_wait(thread, 5000));
    EXPECT_EQ(seen.load(), 7);
}

// The injected wait fault reports a time-out at once, also for a thread that
// has ended; the next wait sees the truth.
TEST_F(PortContract, WaitFaultReportsATimeOutAtOnce) {
    lp::ThreadHandle thread = lp::thread_start(lp::make_thread_task([] {}));
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(lp::thread_wait(thread, 5000));
    lp::fail_next(lp::Fault::thread_wait);
    const double start = lp::now_seconds();
    EXPECT_FALSE(lp::thread_wait(thread, 10000));
    EXPECT_LT(lp::now_seconds() - start, 5.0);
    EXPECT_TRUE(lp::thread_wait(thread, 0));
}

// --- Sockets: creation and options ---------------------------------------------------

// The creation fault fails the next creation of every kind, after the number
// of successes it was told to skip; a shut-down socket closes and empties.
TEST_F(PortContract, CreationFaultAndShutdownAndClose) {
    lp::fail_next(lp::Fault::socket);
    EXPECT_FALSE(lp::socket_create_tcp());
    lp::Socket sock = lp::socket_create_tcp();
    ASSERT_TRUE(sock);
    sock.shutdown_and_close();
    EXPECT_FALSE(sock);

    lp::ResolvedAddress address;
    ASSERT_TRUE(lp::resolve_first_ipv4("127.0.0.1", "7878", &address));
    EXPECT_NE(address.family, 0);
    EXPECT_GT(address.length, 0u);
    EXPECT_TRUE(lp::socket_create_for(address));
    EXPECT_TRUE(lp::socket_create(address.family, address.type, address.protocol));
    lp::fail_next(lp::Fault::socket);
    EXPECT_FALSE(lp::socket_create_for(address));
    lp::fail_next(lp::Fault::socket, 1);
    lp::Socket kept = lp::socket_create(address.family, address.type, address.protocol);
    EXPECT_TRUE(kept);
    EXPECT_FALSE(lp::socket_create(address.family, address.type, address.protocol));

    // Given up and closed by hand; the owner is empty after it.
    const lp::SocketHandle handle = kept.release();
    EXPECT_NE(handle, lp::kInvalidSocket);
    EXPECT_FALSE(kept);
    lp::socket_close(handle);
}

// Every option takes an ordinary value.
TEST_F(PortContract, OptionsTakeTheirValues) {
    lp::Socket s = lp::socket_create_tcp();
    ASSERT_TRUE(s);
    EXPECT_EQ(lp::socket_set_option(s.get(), lp::SocketOption::no_delay, 1), 0);
    EXPECT_EQ(lp::socket_set_option(s.get(), lp::SocketOption::listener_address, 1), 0);
    EXPECT_EQ(lp::socket_set_option(s.get(), lp::SocketOption::receive_buffer, 256 * 1024), 0);
    EXPECT_EQ(lp::socket_set_option(s.get(), lp::SocketOption::send_buffer, 256 * 1024), 0);
    EXPECT_EQ(lp::socket_set_option(s.get(), lp::SocketOption::receive_timeout_ms, 1500), 0);
    EXPECT_EQ(lp::socket_set_option(s.get(), lp::SocketOption::send_timeout_ms, 1500), 0);
    EXPECT_EQ(lp::socket_set_option(s.get(), lp::SocketOption::receive_timeout_ms, 0), 0);
    EXPECT_EQ(lp::socket_set_option(s.get(), lp::SocketOption::send_timeout_ms, 0), 0);
}

// --- Sockets: the accept mode --------------------------------------------------------

// The listener never waits in an accept: with nothing pending the accept
// returns at once, empty. The accepted socket blocks in its receives all the
// same, and bytes pass both ways.
TEST_F(PortContract, AcceptNeverWaitsAndTheAcceptedSocketBlocks) {
    int port = 0;
    lp::Socket listener = port_listener(&port);
    ASSERT_TRUE(listener);
    double start = lp::now_seconds();
    EXPECT_FALSE(lp::socket_accept(listener.get()));
    EXPECT_LT(lp::now_seconds() - start, 2.0);

    lp::Socket client = port_connect(port);
    ASSERT_TRUE(client);
    lp::Socket accepted = port_accept(listener.get());
    ASSERT_TRUE(accepted);
    start = lp::now_seconds();
    EXPECT_FALSE(lp::socket_accept(listener.get())) << "nothing pending any more";
    EXPECT_LT(lp::now_seconds() - start, 2.0);

    std::thread late([&] {
        lp::sleep_ms(200);
        lp::socket_send(client.get(), "ping", 4);
    });
    char buffer[8] = {};
    start = lp::now_seconds();
    const long n = lp::socket_recv(accepted.get(), buffer, sizeof buffer);  // waits for the peer
    const double waited = lp::now_seconds() - start;
    late.join();
    EXPECT_EQ(n, 4);
    EXPECT_EQ(std::string(buffer, 4), "ping");
    EXPECT_GE(waited, 0.1) << "the accepted socket waited for the bytes";

    ASSERT_EQ(lp::socket_send(accepted.get(), "pong", 4), 4);
    char reply[8] = {};
    ASSERT_EQ(lp::socket_recv(client.get(), reply, sizeof reply), 4);
    EXPECT_EQ(std::string(reply, 4), "pong");
}

// --- Sockets: connects -----------------------------------------------------------------

// A connect to a loopback port where nobody listens fails: at once, or in the
// readiness wait as an error with the socket's pending error set, well within
// the wait's bound (Windows itself retries a refused connect for about 2 s).
TEST_F(PortContract, RefusedConnectFailsPromptly) {
    const int port = linkrate::test::free_port();
    ASSERT_GT(port, 0);
    lp::ResolvedAddress address;
    ASSERT_TRUE(lp::resolve_first_ipv4("127.0.0.1", std::to_string(port).c_str(), &address));
    lp::Socket s = lp::socket_create_for(address);
    ASSERT_TRUE(s);
    lp::socket_set_blocking(s.get(), false);
    const double start = lp::now_seconds();
    const lp::ConnectStart begun = lp::socket_connect_start(s.get(), address);
    if (begun != lp::ConnectStart::failed) {
        ASSERT_EQ(begun, lp::ConnectStart::in_progress);
        lp::Readiness found;
        ASSERT_EQ(lp::socket_wait(s.get(), {false, true, false}, 10000, &found), 1)
            << "the wait ran out: a refused connect must end it";
        int error = 0;
        ASSERT_EQ(lp::socket_pending_error(s.get(), &error), 0);
        EXPECT_NE(error, 0);
    }
    EXPECT_LT(lp::now_seconds() - start, 10.0);

    // The client's own way reports it as a failure too.
    EXPECT_FALSE(port_connect(port, 10000));
}

// A connect to a listener succeeds with no pending error; the injected fault
// fails the next one.
TEST_F(PortContract, ConnectSucceedsAndFailsOnRequest) {
    int port = 0;
    lp::Socket listener = port_listener(&port);
    ASSERT_TRUE(listener);
    lp::Socket client = port_connect(port);
    ASSERT_TRUE(client);
    int error = -1;
    ASSERT_EQ(lp::socket_pending_error(client.get(), &error), 0);
    EXPECT_EQ(error, 0);

    lp::fail_next(lp::Fault::connect);
    EXPECT_FALSE(port_connect(port));
    EXPECT_TRUE(port_connect(port));
}

// --- Sockets: waits, transfers, time-outs and closes -------------------------------------

// A wait of 0 only looks; a longer one lasts about its bound when nothing
// comes, and ends when something does.
TEST_F(PortContract, ReadinessWaits) {
    PortPair pair;
    ASSERT_TRUE(pair);
    lp::Readiness found;
    double start = lp::now_seconds();
    EXPECT_EQ(lp::socket_wait(pair.client.get(), {true, false, false}, 0, &found), 0);
    EXPECT_LT(lp::now_seconds() - start, 2.0);

    found = {};
    ASSERT_EQ(lp::socket_wait(pair.client.get(), {false, true, false}, 0, &found), 1);
    EXPECT_TRUE(found.writable);
    EXPECT_FALSE(found.error);

    start = lp::now_seconds();
    EXPECT_EQ(lp::socket_wait(pair.client.get(), {true, false, false}, 300, &found), 0);
    const double waited = lp::now_seconds() - start;
    EXPECT_GE(waited, 0.25);
    EXPECT_LT(waited, 5.0);

    ASSERT_EQ(lp::socket_send(pair.accepted.get(), "x", 1), 1);
    found = {};
    ASSERT_EQ(lp::socket_wait(pair.client.get(), {true, false, false}, 5000, &found), 1);
    EXPECT_TRUE(found.readable);
}

// A receive from a silent peer ends with the socket's receive time-out, after
// about that long: a 300 ms time-out is neither 300 s nor nothing.
TEST_F(PortContract, ReceiveTimesOut) {
    PortPair pair;
    ASSERT_TRUE(pair);
    ASSERT_EQ(lp::socket_set_option(pair.client.get(), lp::SocketOption::receive_timeout_ms, 300),
              0);
    char received = 0;
    const double start = lp::now_seconds();
    EXPECT_EQ(lp::socket_recv(pair.client.get(), &received, 1), -1);
    const double waited = lp::now_seconds() - start;
    EXPECT_GE(waited, 0.25);
    EXPECT_LT(waited, 5.0);
}

// A send to a peer that never reads ends with the socket's send time-out once
// the buffers are full.
TEST_F(PortContract, SendTimesOut) {
    PortPair pair;
    ASSERT_TRUE(pair);
    ASSERT_EQ(lp::socket_set_option(pair.client.get(), lp::SocketOption::send_timeout_ms, 300), 0);
    const std::string block(65536, 'x');
    long n = 1;
    double start = 0;
    for (int i = 0; i < 10000 && n > 0; ++i) {
        start = lp::now_seconds();
        n = lp::socket_send(pair.client.get(), block.data(), block.size());
    }
    EXPECT_EQ(n, -1);
    EXPECT_LT(lp::now_seconds() - start, 5.0);
}

// A peer's orderly close ends a receive with 0.
TEST_F(PortContract, PeerCloseEndsTheReceive) {
    PortPair pair;
    ASSERT_TRUE(pair);
    ASSERT_TRUE(send_all(pair.accepted.get(), 'z', 3));
    pair.accepted.shutdown_and_close();
    EXPECT_EQ(receive_up_to(pair.client.get(), 3), 3u);
    char byte = 0;
    lp::socket_set_option(pair.client.get(), lp::SocketOption::receive_timeout_ms, 5000);
    EXPECT_EQ(lp::socket_recv(pair.client.get(), &byte, 1), 0);
}

// Sends to a peer that closed fail (on POSIX without SIGPIPE, which would end
// the process).
TEST_F(PortContract, SendToAClosedPeerFails) {
    PortPair pair;
    ASSERT_TRUE(pair);
    pair.accepted.close();
    const std::string block(65536, 'x');
    long n = 1;
    for (int i = 0; i < 100 && n > 0; ++i) {
        n = lp::socket_send(pair.client.get(), block.data(), block.size());
    }
    EXPECT_EQ(n, -1);  // and the process is still alive
}

// --- Sockets: bytes not yet acknowledged -----------------------------------------------------

// Nothing sent, nothing pending; the seam replaces the system's answer until
// it is withdrawn or the faults are cleared.
TEST_F(PortContract, UnacknowledgedBytesReportedByATest) {
    PortPair pair;
    ASSERT_TRUE(pair);
    EXPECT_EQ(lp::socket_unacknowledged_bytes(pair.client.get()), 0u) << "nothing sent yet";
    lp::report_unacknowledged(12345);
    EXPECT_EQ(lp::socket_unacknowledged_bytes(pair.client.get()), 12345u);
    EXPECT_EQ(lp::socket_unacknowledged_bytes(pair.accepted.get()), 12345u);
    lp::report_unacknowledged(-1);
    EXPECT_EQ(lp::socket_unacknowledged_bytes(pair.client.get()), 0u);
    lp::report_unacknowledged(1234);
    lp::clear_faults();
    EXPECT_EQ(lp::socket_unacknowledged_bytes(pair.client.get()), 0u);
}

// Once the peer has read everything, nothing is left unacknowledged (also
// where the system cannot tell, which answers 0 throughout).
TEST_F(PortContract, UnacknowledgedBytesDrainOnceThePeerReads) {
    PortPair pair;
    ASSERT_TRUE(pair);
    const std::string block(65536, 'x');
    ASSERT_EQ(lp::socket_send(pair.client.get(), block.data(), block.size()), 65536);
    EXPECT_EQ(receive_up_to(pair.accepted.get(), 65536), 65536u);
    EXPECT_TRUE(
        eventually([&] { return lp::socket_unacknowledged_bytes(pair.client.get()) == 0; }, 2000));
}
