// The POSIX port's extras beside the contract (port_contract_test.cpp):
// signals neither fail nor stretch a send or a receive; sockets are
// close-on-exec; a listener's port takes SO_REUSEADDR; a refused connect says
// ECONNREFUSED; and the count of bytes a peer has not acknowledged, as the
// kernel tells it. Also the tests' own connect helper, which signals must not
// fail either.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "platform/socket.h"
#include "port_pair.h"
#include "raw_socket.h"
#include "test_support.h"

using namespace linkrate;
using namespace linkrate::platform;
using namespace linkrate::test;

namespace {

// Interrupts one thread with a signal every few milliseconds. The handler is
// installed without SA_RESTART, so every blocking call it hits fails with EINTR.
class SignalStorm {
public:
    explicit SignalStorm(pthread_t target) : target_(target) {
        struct sigaction action {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR1, &action, &previous_);
        thread_ = std::thread([this] {
            while (!stop_) {
                pthread_kill(target_, SIGUSR1);
                sleep_ms(5);
            }
        });
    }
    ~SignalStorm() {
        stop_ = true;
        thread_.join();
        sigaction(SIGUSR1, &previous_, nullptr);
    }

private:
    pthread_t target_;
    struct sigaction previous_ {};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A connected pair on loopback: the library's side as a platform Socket.
struct Pair {
    RawConn listener = raw_listen(0);
    RawConn peer;
    Socket mine;

    Pair() {
        Socket client = socket_create_tcp();
        RawConn accepted;
        ResolvedAddress address;
        std::string port = std::to_string(local_port(listener));
        if (!client || !resolve_first_ipv4("127.0.0.1", port.c_str(), &address)) return;
        if (socket_connect_start(client.get(), address) != ConnectStart::connected) return;
        peer = RawConn(accept(listener.fd(), nullptr, nullptr));
        mine = std::move(client);
    }
};

}  // namespace

TEST(PosixPort, ReceiveTimeOutHoldsUnderSignals) {
    Pair pair;
    ASSERT_TRUE(pair.mine && pair.peer);
    socket_set_option(pair.mine.get(), SocketOption::receive_timeout_ms, 300);
    char byte = 0;
    double start = now_seconds();
    long n;
    {
        SignalStorm storm(pthread_self());
        n = socket_recv(pair.mine.get(), &byte, 1);
    }
    double elapsed = now_seconds() - start;
    EXPECT_EQ(n, -1);
    EXPECT_GE(elapsed, 0.29);
    EXPECT_LT(elapsed, 2.0) << "each signal must not restart the time-out";
}

TEST(PosixPort, ReceiveResumedAfterSignalsGetsTheData) {
    Pair pair;
    ASSERT_TRUE(pair.mine && pair.peer);
    socket_set_option(pair.mine.get(), SocketOption::receive_timeout_ms, 3000);
    std::thread sender([&] {
        sleep_ms(200);
        pair.peer.send_byte('Q');
    });
    char byte = 0;
    long n;
    {
        SignalStorm storm(pthread_self());
        n = socket_recv(pair.mine.get(), &byte, 1);
    }
    sender.join();
    EXPECT_EQ(n, 1);
    EXPECT_EQ(byte, 'Q');
}

TEST(PosixPort, SendTimeOutHoldsUnderSignals) {
    Pair pair;
    ASSERT_TRUE(pair.mine && pair.peer);
    socket_set_option(pair.mine.get(), SocketOption::send_timeout_ms, 300);
    std::string block(65536, 'x');
    // The peer never reads: the buffers fill up and a send stalls.
    long n = 1;
    double start = 0;
    {
        SignalStorm storm(pthread_self());
        for (int i = 0; i < 10000 && n > 0; ++i) {
            start = now_seconds();
            n = socket_send(pair.mine.get(), block.data(), block.size());
        }
    }
    double elapsed = now_seconds() - start;
    EXPECT_EQ(n, -1);
    EXPECT_LT(elapsed, 2.0) << "each signal must not restart the time-out";
}

// A connect that has to wait, hit by signals: the listener's queue is full, so
// the first SYN is dropped and the connect blocks until the retry a second
// later, after the queue has made room. Each signal interrupts the connect;
// the helper waits for the connection it left in progress.
TEST(LoopbackConnect, WaitsForAConnectThatSignalsInterrupt) {
    RawConn listener = raw_listen(0, 0);  // a queue of one connection
    ASSERT_TRUE(listener);
    const int port = local_port(listener);
    RawConn queued(connect_loopback(port));
    ASSERT_TRUE(queued);
    std::thread make_room([&] {
        sleep_ms(300);
        RawConn taken(accept(listener.fd(), nullptr, nullptr));
    });
    int fd = -1;
    {
        SignalStorm storm(pthread_self());
        fd = connect_loopback(port, 10000);
    }
    make_room.join();
    RawConn connected(fd);
    EXPECT_TRUE(connected) << "a signal failed the connect";
}

TEST(PosixPort, UnacknowledgedBytesAreWhatThePeerHasNotTaken) {
    Pair pair;
    ASSERT_TRUE(pair.mine && pair.peer);
    EXPECT_EQ(socket_unacknowledged_bytes(pair.mine.get()), 0u) << "nothing sent yet";

    // The peer does not read: once its window is full, what the sender still
    // holds is not acknowledged.
    socket_set_option(pair.mine.get(), SocketOption::send_timeout_ms, 200);
    std::string block(65536, 'x');
    std::uint64_t sent = 0;
    for (long n = 1; n > 0 && sent < (64u << 20);) {
        n = socket_send(pair.mine.get(), block.data(), block.size());
        if (n > 0) sent += static_cast<std::uint64_t>(n);
    }
    const std::uint64_t stalled = socket_unacknowledged_bytes(pair.mine.get());
    EXPECT_GT(stalled, 0u);
    EXPECT_LT(stalled, sent);

    // A reset drops the queue, but what never arrived is still told.
    pair.peer.close_with_reset();
    while (socket_send(pair.mine.get(), block.data(), 1) > 0) sleep_ms(1);
    EXPECT_EQ(socket_unacknowledged_bytes(pair.mine.get()), stalled);

    // The seam replaces the system's answer until the faults are cleared.
    report_unacknowledged(12345);
    EXPECT_EQ(socket_unacknowledged_bytes(pair.mine.get()), 12345u);
    clear_faults();
    EXPECT_EQ(socket_unacknowledged_bytes(pair.mine.get()), stalled);
}

namespace {

bool close_on_exec(int fd) {
    const int flags = fcntl(fd, F_GETFD);
    return flags >= 0 && (flags & FD_CLOEXEC) != 0;
}

int int_option(int fd, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    return getsockopt(fd, SOL_SOCKET, name, &value, &length) == 0 ? value : -2;
}

}  // namespace

// No socket of the port is handed to a program that the host starts: every
// way to make one, accepted ones included, is close-on-exec.
TEST(PosixPort, SocketsAreCloseOnExec) {
    Socket tcp = socket_create_tcp();
    ASSERT_TRUE(tcp);
    EXPECT_TRUE(close_on_exec(tcp.get()));
    ResolvedAddress address;
    ASSERT_TRUE(resolve_first_ipv4("127.0.0.1", "7878", &address));
    Socket made = socket_create(address.family, address.type, address.protocol);
    ASSERT_TRUE(made);
    EXPECT_TRUE(close_on_exec(made.get()));
    PortPair pair;
    ASSERT_TRUE(pair);
    EXPECT_TRUE(close_on_exec(pair.listener.get()));
    EXPECT_TRUE(close_on_exec(pair.client.get()));
    EXPECT_TRUE(close_on_exec(pair.accepted.get()));
}

// What a listener asks of its port on POSIX: SO_REUSEADDR, so a restart
// binds while old connections linger in TIME_WAIT.
TEST(PosixPort, ListenerAddressIsReuseAddr) {
    Socket s = socket_create_tcp();
    ASSERT_TRUE(s);
    EXPECT_EQ(int_option(s.get(), SO_REUSEADDR), 0);
    ASSERT_EQ(socket_set_option(s.get(), SocketOption::listener_address, 1), 0);
    EXPECT_NE(int_option(s.get(), SO_REUSEADDR), 0);
}

// A connect to a loopback port where nobody listens: the pending error is
// ECONNREFUSED, whether the connect failed at once or in the wait.
TEST(PosixPort, RefusedConnectSaysEconnrefused) {
    const int port = free_port();
    ASSERT_GT(port, 0);
    ResolvedAddress address;
    ASSERT_TRUE(resolve_first_ipv4("127.0.0.1", std::to_string(port).c_str(), &address));
    Socket s = socket_create_for(address);
    ASSERT_TRUE(s);
    socket_set_blocking(s.get(), false);
    const ConnectStart begun = socket_connect_start(s.get(), address);
    if (begun == ConnectStart::failed) {
        EXPECT_EQ(errno, ECONNREFUSED);
        return;
    }
    ASSERT_EQ(begun, ConnectStart::in_progress);
    Readiness found;
    ASSERT_EQ(socket_wait(s.get(), {false, true, false}, 10000, &found), 1);
    EXPECT_TRUE(found.error);
    int error = 0;
    ASSERT_EQ(socket_pending_error(s.get(), &error), 0);
    EXPECT_EQ(error, ECONNREFUSED);
}
