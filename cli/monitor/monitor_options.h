// `monitor`'s command line: its targets, its period and its alerts, checked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "args/endpoint.h"
#include "args/listen_address.h"
#include "kinds/kinds.h"
#include "monitor/alert_rule.h"

namespace linkrate_cli {

struct MonitorOptions {
    std::vector<MonitorTarget> targets;  // in the order given
    std::int64_t every_seconds = 3600;
    std::optional<std::int64_t> rounds;        // none: until stopped
    int duration_ms = 2000;                    // per transfer of a LAN target
    std::vector<AlertRule> alerts;             // every target's
    int alert_after = 3;                       // consecutive runs
    std::string on_alert;                      // empty: no command
    std::optional<std::int64_t> keep_seconds;  // none: every row is kept
    std::optional<ListenAddress> listen;       // where to serve the endpoint; none: nowhere
};

// The shortest --every for these targets and why, in seconds: 1 when every
// target is on this machine (127.0.0.0/8, localhost, ::1) or in the lab
// range 198.18.0.0/15, else the largest of their kinds' minimums for a
// target elsewhere (10 with only LAN targets, 300 with internet ones).
struct EveryMinimum {
    std::int64_t seconds;
    const char* why;
};
EveryMinimum every_minimum(const std::vector<MonitorTarget>& targets);

// Whether `host` is a loopback or lab address or localhost (a URL's host
// also in brackets).
bool local_host(const std::string& host);

// "45s", "10m", "1h", "1d": whole seconds (s, m, h, d or w), or nothing.
std::optional<std::int64_t> parse_every(const std::string& text);

// A period for messages: "10 s", "5 min", "1 h".
std::string period_text(std::int64_t seconds);

}  // namespace linkrate_cli
