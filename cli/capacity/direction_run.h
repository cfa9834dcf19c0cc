// One direction of the capacity test, download or upload: load-generating
// connections added one per interval until the goodput is stable, latency
// probes beside them, until goodput and responsiveness are both stable or
// the cap comes. Runs on the calling thread; the caller gives each direction
// a thread of its own.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "capacity/config_document.h"
#include "capacity/rpm.h"

namespace linkrate_cli::capacity {

enum class Direction { download, upload };
const char* direction_name(Direction direction);

// The most load-generating connections per direction: MNP = 16 in
// draft-ietf-ippm-responsiveness-08.
inline constexpr int kMaxFlows = 16;
// The interval after which the goodput is counted, the stability checked and
// a connection added: ID = 1 s in draft-ietf-ippm-responsiveness-08.
inline constexpr int kIntervalMs = 1000;
// One foreign and one self probe per direction every this many ms: 20 probes
// per second per direction, 40 in parallel mode, within the draft's limit of
// 100 per second (MPS).
inline constexpr int kProbePeriodMs = 100;
// Broken load connections are replaced; after this many the direction gives
// up. Our rule: the draft advises aborting at the first one, but a single
// reset on a long path would then cost the whole run; the replaced ones are
// reported and make the confidence low.
inline constexpr int kMaxLoadFailures = 4;

// Where a direction's self probes come from: a request for the 1-byte
// object multiplexed on an HTTP/2 load connection, or, where the load goes
// over HTTP/1.1 and cannot carry one, the draft's fallback: the load
// connections' TCP round-trip estimate as the system keeps it.
enum class SelfProbes { http2_request, tcp_round_trip };
const char* self_probes_name(SelfProbes kind);

// What the caller's progress line reads while the direction runs.
struct LiveFigures {
    std::atomic<double> mbps{0};
    std::atomic<int> flows{0};
    std::atomic<int> seconds{0};
    std::atomic<bool> running{false};
};

struct DirectionResult {
    Direction direction = Direction::download;
    std::optional<double> goodput_mbps;  // the final window's
    bool goodput_stable = false;
    int flows = 0;  // load-generating connections at the end
    std::optional<double> rpm;
    bool responsiveness_stable = false;
    Confidence confidence = Confidence::low;
    int foreign_probes = 0;  // in the final window
    int self_probes = 0;
    int lost_probes = 0;  // over the whole direction
    bool self_available = true;
    SelfProbes self_kind = SelfProbes::http2_request;
    // Why the self probes are not HTTP/2 requests, and when not available
    // at all, why not.
    std::string self_unavailable;
    double seconds = 0;
    int failed_connections = 0;
    std::string connection_error;  // the first broken connection's error
    bool failed = false;           // no figures to trust: `error` says why
    std::string error;
    bool stopped = false;
};

// Runs one direction for up to `max_seconds` against `urls`, or until `stop`
// is set (then marked stopped, with what was measured). Every connection it
// opened is closed when it returns.
DirectionResult run_direction(Direction direction, const ServerUrls& urls, int max_seconds,
                              const std::atomic<bool>& stop, LiveFigures& live);

}  // namespace linkrate_cli::capacity
