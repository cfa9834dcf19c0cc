// The monitor's figures in the Prometheus text exposition format (0.0.4):
// the /metrics page (every target's latest scheduled run and its counts) and
// a /probe answer (one run of one target). Figures are in base units
// (seconds, bytes per second); one that was not measured, and every figure
// of a failed run, is left out rather than written as 0.
#pragma once

#include <string>

#include "monitor/endpoint/monitor_state.h"
#include "store/store.h"

namespace linkrate_cli::endpoint {

inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

// Every target in the snapshot's order: the latest run's outcome, start,
// duration and figures, and the counts of runs and failures (0 and 0 for a
// target with no run yet, which has nothing else).
std::string render_metrics(const MonitorSnapshot& snapshot);

// One run of one target as a probe's answer: the same names as
// render_metrics() without the counts, and linkrate_probe_cached (1 when the
// run was made before this probe asked).
std::string render_probe(const store::RunRow& row, bool cached);

// A label value as the format writes it between its quotes: backslash,
// double quote and line feed escaped, and bytes that are not UTF-8 replaced
// by U+FFFD (Prometheus refuses a whole page over one such label).
std::string escape_label_value(const std::string& value);

}  // namespace linkrate_cli::endpoint
