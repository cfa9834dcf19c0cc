#include "probes/net_probe.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace linkrate_cli {
namespace {

// What the look-up thread and the waiting thread share; the last of the two
// to let go of it frees it.
struct LookupState {
    std::mutex lock;
    std::condition_variable done_signal;
    bool done = false;
    Lookup result;
};

Lookup run_lookup(const std::string& host, AddressFamily family) {
    Lookup result;
    const sys::NetStatus status = sys::resolve(host, family, &result.numeric);
    result.outcome =
        status.failure == sys::Failure::none ? LookupOutcome::found : LookupOutcome::not_found;
    result.error = status.text;
    return result;
}

// How often a wait that may be stopped looks at its stop flag.
constexpr int kStopLookMs = 10;

int ms_until(ProbeClock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - ProbeClock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits until the socket is readable (or, for `writable`, connected or
// failed), until the deadline or until `stop` is set; false when it passed or
// stop was set.
bool wait_for(const sys::TcpSocket& socket, bool writable, ProbeClock::time_point deadline,
              const std::atomic<bool>* stop) {
    for (;;) {
        if (stop != nullptr && stop->load()) return false;
        const int left = ms_until(deadline);
        const int ready =
            sys::wait_ready(socket, writable, stop != nullptr ? std::min(left, kStopLookMs) : left);
        if (ready != 0) return ready > 0;
        if (stop == nullptr || left <= kStopLookMs) return false;
    }
}

// Sends all of `probe`, waiting while the socket is full; false when it
// could not.
bool send_probe(const sys::TcpSocket& socket, const std::string& probe,
                ProbeClock::time_point deadline, const std::atomic<bool>* stop) {
    std::size_t done = 0;
    while (done < probe.size()) {
        bool would_block = false;
        const long sent =
            sys::send_some(socket, probe.data() + done, probe.size() - done, &would_block);
        if (sent > 0) {
            done += static_cast<std::size_t>(sent);
        } else if (!would_block || !wait_for(socket, true, deadline, stop)) {
            return false;
        }
    }
    return true;
}

}  // namespace

Lookup lookup_host(const std::string& host, AddressFamily family, ProbeClock::time_point deadline) {
    auto state = std::make_shared<LookupState>();
    try {
        std::thread([state, host, family] {
            Lookup result = run_lookup(host, family);
            std::lock_guard<std::mutex> hold(state->lock);
            state->result = std::move(result);
            state->done = true;
            state->done_signal.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return Lookup{LookupOutcome::timed_out, {}, {}};  // no thread: nothing learnt
    }
    std::unique_lock<std::mutex> hold(state->lock);
    if (!state->done_signal.wait_until(hold, deadline, [&] { return state->done; })) {
        return Lookup{LookupOutcome::timed_out, {}, {}};
    }
    return state->result;
}

Connection connect_to(const std::string& address, int port, const std::string& probe,
                      const std::string& expect, ProbeClock::time_point deadline,
                      const std::atomic<bool>* stop) {
    Connection result;
    sys::TcpSocket socket;
    bool pending = false;
    sys::NetStatus status = sys::connect_start(address, port, &socket, &pending);
    if (status.failure == sys::Failure::none && pending) {
        if (!wait_for(socket, true, deadline, stop)) {
            result.outcome = ConnectOutcome::silent;
            return result;
        }
        status = sys::connect_outcome(socket);
    }
    switch (status.failure) {
        case sys::Failure::none:
            break;
        case sys::Failure::refused:
            result.outcome = ConnectOutcome::refused;
            return result;
        case sys::Failure::timed_out:
            result.outcome = ConnectOutcome::silent;
            result.error = status.text;
            return result;
        default:
            result.error = status.text;
            return result;
    }
    result.outcome = ConnectOutcome::open;
    if (probe.empty()) return result;
    const auto sent = ProbeClock::now();
    if (!send_probe(socket, probe, deadline, stop)) return result;
    std::string reply;
    char buffer[64];
    while (reply.size() < expect.size() && wait_for(socket, false, deadline, stop)) {
        const long got = sys::recv_some(socket, buffer, sizeof buffer);
        if (got <= 0) break;
        reply.append(buffer, static_cast<std::size_t>(got));
    }
    result.answer_time = ProbeClock::now() - sent;
    result.answered = reply.compare(0, expect.size(), expect) == 0 && reply.size() >= expect.size();
    return result;
}

BindOutcome try_bind(int port, std::string& error) {
    const sys::NetStatus status = sys::bind_any_ipv4(port);
    error = status.text;
    switch (status.failure) {
        case sys::Failure::none:
            return BindOutcome::free;
        case sys::Failure::in_use:
            return BindOutcome::in_use;
        case sys::Failure::not_permitted:
            return BindOutcome::not_permitted;
        default:
            return BindOutcome::failed;
    }
}

}  // namespace linkrate_cli
