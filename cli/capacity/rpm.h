// Round trips per minute from the probes' timings, after
// draft-ietf-ippm-responsiveness-08 ("Aggregating the Measurements"), and the
// confidence given to a direction's figures.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace linkrate_cli::capacity {

// The timings of the probes of one window, in milliseconds. Foreign probes
// each open a connection of their own: its TCP handshake, its TLS handshake
// (when the URL is https) and the HTTP request for the 1-byte object. Self
// probes are the same request sent on a load-generating connection.
struct ProbeTimes {
    std::vector<double> tcp_foreign;
    std::vector<double> tls_foreign;
    std::vector<double> http_foreign;
    std::vector<double> http_self;
    bool tls = false;  // the probes' URL is https
};

// The responsiveness in round trips per minute, with TM the 95 % trimmed mean:
//   TLS:       60000 / (1/6 * (TM(tcp_f) + TM(tls_f) + TM(http_f)) + 1/2 * TM(http_s))
//   TCP only:  60000 / (1/4 * (TM(tcp_f) + TM(http_f)) + 1/2 * TM(http_s))
// Self probes over HTTP/1.1, which cannot carry one, are the load
// connections' TCP round-trip estimate (direction_run.h). Without any self
// probe (a system that keeps no estimate) the foreign probes alone make the
// figure, their mean component taking the whole
// weight: 60000 / (1/3 * (...)) and 60000 / (1/2 * (...)). That fallback is
// our rule, not the draft's, and lowers the confidence (confidence_of()).
// None when a component that the variant needs has no sample, or the
// round trip comes to zero.
std::optional<double> rpm(const ProbeTimes& times);

// The round trip that an RPM stands for, in milliseconds: 60000 / rpm.
double round_trip_ms(double rpm);

enum class Confidence { low, medium, high };
const char* confidence_name(Confidence confidence);

// The least probes of each kind in the final window for high confidence: our
// rule (the draft leaves the threshold open).
inline constexpr int kEnoughProbes = 20;

struct ConfidenceInputs {
    bool goodput_stable = false;
    bool responsiveness_stable = false;
    int foreign_probes = 0;  // in the final window
    int self_probes = 0;     // in the final window
    bool self_available = true;
    bool connection_failed = false;  // a load-generating connection broke
    bool stopped = false;            // ended by the user before the cap
};

// Our rule, where the draft leaves the grading open:
//   low     the cap came (or the user stopped) before goodput and
//           responsiveness were both stable, or a load connection broke;
//   medium  both stable, but fewer than kEnoughProbes probes of a kind;
//   high    both stable with enough probes.
// Without self probes the grade is one step lower (high becomes medium,
// medium becomes low).
Confidence confidence_of(const ConfidenceInputs& in);

}  // namespace linkrate_cli::capacity
