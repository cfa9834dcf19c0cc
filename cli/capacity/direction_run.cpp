#include "capacity/direction_run.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "capacity/curl_handles.h"
#include "capacity/goodput.h"
#include "capacity/probe_timing.h"
#include "capacity/server_setup.h"
#include "capacity/stability.h"
#include "system/network.h"

namespace linkrate_cli::capacity {
namespace {

using Clock = std::chrono::steady_clock;

// Probes of a kind under way at once, at most (our bound): on a path whose
// probes take longer than this many periods, the rate drops rather than the
// connections pile up.
constexpr int kMaxProbesInFlight = 8;
// A load transfer that ends by itself with less than this counts as broken
// (our rule): the large object is meant to outlast the test.
constexpr std::uint64_t kShortestLoad = 1 << 20;
constexpr long kLoadBufferBytes = 512L * 1024;
constexpr long kConnectTimeoutMs = 10000;
// The longest wait for libcurl between two looks at the clock and the flag.
constexpr int kPollMs = 50;
// Probe periods without a TCP round-trip estimate after which the system is
// taken not to keep one (our bound): a receiving connection has one once the
// first full segments have come.
constexpr int kRoundTripMisses = 30;

enum class Kind { load, foreign, self };

struct Transfer {
    Kind kind = Kind::load;
    std::uint64_t* interval_bytes = nullptr;  // load: the interval's count
    std::uint64_t bytes = 0;                  // load: this transfer's
    std::uint64_t sent = 0;                   // upload load: on the socket, counted
    curl_socket_t socket = CURL_SOCKET_BAD;   // load: its connection's
    char error[CURL_ERROR_SIZE] = {};
    std::unique_ptr<AttachedEasy> easy;
};

std::size_t count_download(char*, std::size_t size, std::size_t count, void* transfer) {
    auto* t = static_cast<Transfer*>(transfer);
    *t->interval_bytes += size * count;
    t->bytes += size * count;
    return size * count;
}

// The upload body: as much as libcurl asks for, never ending. Filled in, so
// that nothing of the process's memory goes out. Counted when libcurl has
// written it to the socket (Run::count_sent), not here: libcurl's own
// buffer holds up to kLoadBufferBytes of it per connection.
std::size_t fill_upload(char* buffer, std::size_t size, std::size_t count, void* transfer) {
    auto* t = static_cast<Transfer*>(transfer);
    const std::size_t bytes = size * count;
    std::memset(buffer, 'Z', bytes);
    t->bytes += bytes;
    return bytes;
}

// Notes a load's socket as libcurl makes it: libcurl names a
// transfer's socket (CURLINFO_ACTIVESOCKET) only once the transfer is done.
// Of two attempts at once (IPv6 and IPv4) the later one is kept; if the
// earlier one wins, the socket noted is closed and reports nothing held.
int note_socket(void* transfer, curl_socket_t socket, curlsocktype purpose) {
    if (purpose == CURLSOCKTYPE_IPCXN) static_cast<Transfer*>(transfer)->socket = socket;
    return CURL_SOCKOPT_OK;
}

double seconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

class Run {
public:
    Run(Direction direction, const ServerUrls& urls, const std::atomic<bool>& stop,
        LiveFigures& live)
        : urls_(urls), tls_(is_https(urls.small_download)), stop_(stop), live_(live) {
        result_.direction = direction;
        multi_.reset(curl_multi_init());
        if (multi_) curl_multi_setopt(multi_.get(), CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
        no_expect_.reset(curl_slist_append(nullptr, "Expect:"));
        decide_self_probes();
    }

    DirectionResult go(int max_seconds);

private:
    bool upload() const { return result_.direction == Direction::upload; }
    void decide_self_probes();
    bool add_load();
    void add_probe(Kind kind);
    void sample_round_trip();
    void use_round_trips(const char* why_not_http2);
    void count_sent(Transfer& transfer);
    void collect();
    bool on_load_connection(long port) const;
    void ended(Transfer& transfer, CURLcode code);
    std::uint64_t load_unacknowledged() const;
    void close_interval(double seconds);
    ProbeTimes window(std::size_t last) const;
    void finish(double seconds);

    const ServerUrls& urls_;
    bool tls_;
    const std::atomic<bool>& stop_;
    LiveFigures& live_;
    // Declared before the transfers: they are taken off it before it goes.
    MultiHandle multi_;
    HeaderList no_expect_;
    std::vector<std::unique_ptr<Transfer>> transfers_;

    std::uint64_t interval_bytes_ = 0;
    // Upload: what the load's sockets held unacknowledged when the last
    // interval closed.
    std::uint64_t unacknowledged_ = 0;
    std::vector<double> goodput_;      // Mbit/s per interval
    std::vector<double> rpm_windows_;  // RPM of the last four intervals' probes, per interval
    std::vector<std::pair<std::size_t, ForeignTiming>> foreign_;  // by interval
    std::vector<std::pair<std::size_t, double>> self_;
    int flows_ = 0;
    int self_misses_ = 0;
    std::size_t next_sampled_ = 0;  // the load connection whose estimate comes next
    DirectionResult result_;
};

void Run::decide_self_probes() {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (upload()) {
        use_round_trips("the upload load goes over HTTP/1.1");
    } else if (!info || !(info->features & CURL_VERSION_HTTP2)) {
        use_round_trips("this build's HTTP library has no HTTP/2");
    } else if (!is_https(urls_.large_download)) {
        use_round_trips("the load goes over plain HTTP/1.1 (http://)");
    }
}

// The draft's fallback where a load connection cannot carry a request beside
// its transfer: the system's round-trip estimate of the load connections.
void Run::use_round_trips(const char* why_not_http2) {
    result_.self_kind = SelfProbes::tcp_round_trip;
    result_.self_unavailable = why_not_http2;
    self_misses_ = 0;
}

void Run::sample_round_trip() {
    std::vector<const Transfer*> loads;
    for (const auto& t : transfers_) {
        if (t->kind == Kind::load && t->socket != CURL_SOCKET_BAD) loads.push_back(t.get());
    }
    if (loads.empty()) return;
    // One connection a period, each in turn: as many samples as the HTTP/2
    // probes would give, spread over the load.
    const Transfer* load = loads[next_sampled_++ % loads.size()];
    const std::uint32_t us =
        sys::tcp_round_trip_us(static_cast<std::intptr_t>(load->socket), upload());
    if (us > 0) {
        self_.emplace_back(goodput_.size(), us / 1000.0);
    } else if (++self_misses_ >= kRoundTripMisses && self_.empty()) {
        result_.self_available = false;
        result_.self_unavailable +=
            upload() ? ", and the system gives no round-trip estimate of its connections"
                     : ", and the system gives no round-trip estimate of a receiving connection";
    }
}

bool Run::add_load() {
    auto transfer = std::make_unique<Transfer>();
    transfer->kind = Kind::load;
    transfer->interval_bytes = &interval_bytes_;
    EasyHandle easy(curl_easy_init());
    if (!easy) return false;
    CURL* e = easy.get();
    common_options(e, upload() ? urls_.upload : urls_.large_download, transfer->error);
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    curl_easy_setopt(e, CURLOPT_PRIVATE, transfer.get());
    curl_easy_setopt(e, CURLOPT_SOCKOPTFUNCTION, note_socket);
    curl_easy_setopt(e, CURLOPT_SOCKOPTDATA, transfer.get());
    if (upload()) {
        // Chunked, without end; HTTP/1.1 because the server cannot take an
        // upload body over HTTP/2 without storing it.
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_READFUNCTION, fill_upload);
        curl_easy_setopt(e, CURLOPT_READDATA, transfer.get());
        curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, kLoadBufferBytes);
        curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, no_expect_.get());
    } else {
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, count_download);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, transfer.get());
        curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kLoadBufferBytes);
        curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    }
    transfer->easy = std::make_unique<AttachedEasy>(multi_.get(), std::move(easy));
    if (!transfer->easy->attached()) return false;
    transfers_.push_back(std::move(transfer));
    ++flows_;
    return true;
}

void Run::add_probe(Kind kind) {
    const int in_flight = static_cast<int>(std::count_if(
        transfers_.begin(), transfers_.end(), [&](const auto& t) { return t->kind == kind; }));
    if (in_flight >= kMaxProbesInFlight) return;
    auto transfer = std::make_unique<Transfer>();
    transfer->kind = kind;
    EasyHandle easy = kind == Kind::self ? self_probe(urls_.small_download, transfer->error)
                                         : foreign_probe(urls_.small_download, transfer->error);
    if (!easy) return;
    curl_easy_setopt(easy.get(), CURLOPT_PRIVATE, transfer.get());
    transfer->easy = std::make_unique<AttachedEasy>(multi_.get(), std::move(easy));
    if (transfer->easy->attached()) transfers_.push_back(std::move(transfer));
}

void Run::ended(Transfer& transfer, CURLcode code) {
    const std::size_t interval = goodput_.size();
    CURL* e = transfer.easy->get();
    switch (transfer.kind) {
        case Kind::load: {
            --flows_;
            if (upload()) count_sent(transfer);
            const bool broken = code != CURLE_OK || transfer.bytes < kShortestLoad;
            if (broken) {
                ++result_.failed_connections;
                if (result_.connection_error.empty()) {
                    result_.connection_error =
                        code != CURLE_OK
                            ? (transfer.error[0] ? std::string(transfer.error)
                                                 : curl_easy_strerror(code))
                            : fmt::format("the load ended after {} bytes", transfer.bytes);
                }
            }
            // A connection that ended is replaced, so the load stays as it was.
            if (!broken || result_.failed_connections <= kMaxLoadFailures) add_load();
            break;
        }
        case Kind::foreign:
            if (const auto timing = code == CURLE_OK ? foreign_timing(e, tls_) : std::nullopt) {
                foreign_.emplace_back(interval, *timing);
            } else {
                ++result_.lost_probes;
            }
            break;
        case Kind::self: {
            if (code != CURLE_OK) {
                ++result_.lost_probes;
                break;
            }
            const SelfTiming timing = self_timing(e);
            if (timing.ms && on_load_connection(timing.local_port)) {
                self_.emplace_back(interval, *timing.ms);
            } else if (!timing.http2 && result_.self_kind == SelfProbes::http2_request &&
                       ++self_misses_ >= 3 && self_.empty()) {
                // Answered, but over HTTP/1.1: the server does not multiplex.
                use_round_trips("the server does not speak HTTP/2 to this client");
            }
            // Else it rode a probe's connection, not the load's: not counted.
            break;
        }
    }
}

bool Run::on_load_connection(long port) const {
    if (port == 0) return false;
    return std::any_of(transfers_.begin(), transfers_.end(), [&](const auto& t) {
        return t->kind == Kind::load && local_port(t->easy->get()) == port;
    });
}

void Run::collect() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        Transfer* transfer = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
        const CURLcode code = message->data.result;
        const auto it = std::find_if(transfers_.begin(), transfers_.end(),
                                     [&](const auto& t) { return t.get() == transfer; });
        if (it == transfers_.end()) continue;
        // Taken out of the list first: ended() may add transfers to it.
        std::unique_ptr<Transfer> done = std::move(*it);
        transfers_.erase(it);
        ended(*done, code);
    }
}

ProbeTimes Run::window(std::size_t last) const {
    const std::size_t first =
        last + 1 > kMovingAverageIntervals ? last + 1 - kMovingAverageIntervals : 0;
    ProbeTimes times;
    times.tls = tls_;
    for (const auto& [interval, timing] : foreign_) {
        if (interval < first || interval > last) continue;
        times.tcp_foreign.push_back(timing.tcp_ms);
        if (tls_) times.tls_foreign.push_back(timing.tls_ms);
        times.http_foreign.push_back(timing.http_ms);
    }
    for (const auto& [interval, ms] : self_) {
        if (interval >= first && interval <= last) times.http_self.push_back(ms);
    }
    return times;
}

std::uint64_t Run::load_unacknowledged() const {
    std::uint64_t held = 0;
    for (const auto& t : transfers_) {
        if (t->kind == Kind::load && t->socket != CURL_SOCKET_BAD)
            held += sys::unacknowledged_bytes(static_cast<std::intptr_t>(t->socket));
    }
    return held;
}

// Adds what libcurl wrote of an upload load's body to the socket since the
// last count to the interval's bytes.
void Run::count_sent(Transfer& transfer) {
    curl_off_t sent = 0;
    if (curl_easy_getinfo(transfer.easy->get(), CURLINFO_SIZE_UPLOAD_T, &sent) != CURLE_OK ||
        sent < 0)
        return;
    const auto total = static_cast<std::uint64_t>(sent);
    if (total <= transfer.sent) return;
    interval_bytes_ += total - transfer.sent;
    transfer.sent = total;
}

void Run::close_interval(double seconds) {
    if (upload()) {
        for (const auto& t : transfers_) {
            if (t->kind == Kind::load) count_sent(*t);
        }
    }
    std::uint64_t bytes = interval_bytes_;
    if (upload()) {
        // The body bytes written to the sockets are not yet goodput: the send
        // buffers grow with each connection's window (to megabytes on a long
        // fast path) and would be counted as if they had arrived. What the
        // sockets hold unacknowledged is taken out as it grows and counted
        // as it drains. (A connection that breaks takes what it held with
        // it; that run is of low confidence anyway.)
        const std::uint64_t held = load_unacknowledged();
        if (held >= unacknowledged_) {
            bytes -= std::min(bytes, held - unacknowledged_);
        } else {
            bytes += unacknowledged_ - held;
        }
        unacknowledged_ = held;
    }
    goodput_.push_back(megabits_per_second(bytes, seconds));
    interval_bytes_ = 0;
    // Responsiveness as it stands over the last four intervals: the
    // draft's moving average of the probes, once there are four intervals
    // (as the goodput's, stability.h).
    if (goodput_.size() >= kMovingAverageIntervals) {
        rpm_windows_.push_back(rpm(window(goodput_.size() - 1)).value_or(0.0));
    }
    result_.goodput_stable = is_stable(moving_averages(goodput_));
    result_.responsiveness_stable = is_stable(rpm_windows_);
    live_.mbps = moving_average(goodput_).value_or(0.0);
    live_.seconds = static_cast<int>(goodput_.size());
}

void Run::finish(double seconds) {
    result_.seconds = seconds;
    result_.flows = flows_;
    if (const auto window_figure = window_goodput(goodput_)) {
        result_.goodput_mbps = window_figure->mbps;
        result_.goodput_stable = window_figure->stable;
    }
    if (!goodput_.empty()) {
        const ProbeTimes times = window(goodput_.size() - 1);
        result_.rpm = rpm(times);
        result_.foreign_probes = static_cast<int>(times.http_foreign.size());
        result_.self_probes = static_cast<int>(times.http_self.size());
    }
    if (!result_.self_available) result_.self_probes = 0;
    result_.confidence =
        confidence_of({result_.goodput_stable, result_.responsiveness_stable,
                       result_.foreign_probes, result_.self_probes, result_.self_available,
                       result_.failed_connections > 0, result_.stopped});
    const bool moved =
        std::any_of(goodput_.begin(), goodput_.end(), [](double v) { return v > 0; });
    if (result_.failed_connections > kMaxLoadFailures) {
        result_.failed = true;
        result_.error = fmt::format("{} load-generating connections broke, the first with: {}",
                                    result_.failed_connections, result_.connection_error);
    } else if (!moved && !result_.stopped) {
        result_.failed = true;
        result_.error = result_.connection_error.empty()
                            ? std::string("no byte of the load went through")
                            : "no byte of the load went through: " + result_.connection_error;
    }
}

DirectionResult Run::go(int max_seconds) {
    live_.running = true;
    const Clock::time_point start = Clock::now();
    if (!multi_ || !add_load()) {
        result_.failed = true;
        result_.error = "the HTTP library could not start a transfer";
        live_.running = false;
        return result_;
    }
    Clock::time_point interval_start = start;
    Clock::time_point next_probe = start;
    const auto interval = std::chrono::milliseconds(kIntervalMs);
    const auto probe_period = std::chrono::milliseconds(kProbePeriodMs);
    while (static_cast<int>(goodput_.size()) < max_seconds &&
           result_.failed_connections <= kMaxLoadFailures) {
        if (stop_.load()) {
            result_.stopped = true;
            break;
        }
        Clock::time_point now = Clock::now();
        if (now >= next_probe) {
            // The self probe first, so that it finds the load's connections
            // before the foreign probe's is there.
            if (result_.self_available) {
                if (result_.self_kind == SelfProbes::http2_request) {
                    add_probe(Kind::self);
                } else {
                    sample_round_trip();
                }
            }
            add_probe(Kind::foreign);
            next_probe += probe_period;
            if (next_probe < now) next_probe = now + probe_period;
        }
        int running = 0;
        curl_multi_perform(multi_.get(), &running);
        collect();
        live_.flows = flows_;
        now = Clock::now();
        if (now >= interval_start + interval) {
            close_interval(seconds_between(interval_start, now));
            interval_start = now;
            if (result_.goodput_stable && result_.responsiveness_stable) break;
            // A connection more each interval until the goodput is stable.
            if (!result_.goodput_stable && flows_ < kMaxFlows) add_load();
        }
        const auto until = std::min(next_probe, interval_start + interval) - Clock::now();
        const auto wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(until).count();
        curl_multi_poll(multi_.get(), nullptr, 0,
                        static_cast<int>(std::clamp<long long>(wait_ms, 0, kPollMs)), nullptr);
    }
    const Clock::time_point end = Clock::now();
    // Stopped within the first interval: its part still counts.
    if (goodput_.empty() && seconds_between(interval_start, end) > 0) {
        close_interval(seconds_between(interval_start, end));
    }
    finish(seconds_between(start, end));
    transfers_.clear();
    live_.running = false;
    return result_;
}

}  // namespace

const char* self_probes_name(SelfProbes kind) {
    return kind == SelfProbes::tcp_round_trip ? "tcp_round_trip" : "http2_request";
}

const char* direction_name(Direction direction) {
    return direction == Direction::upload ? "upload" : "download";
}

DirectionResult run_direction(Direction direction, const ServerUrls& urls, int max_seconds,
                              const std::atomic<bool>& stop, LiveFigures& live) {
    Run run(direction, urls, stop, live);
    return run.go(max_seconds);
}

}  // namespace linkrate_cli::capacity
