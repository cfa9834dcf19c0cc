// Summaries of recorded runs per UTC day or week (weeks from Monday), per
// target and kind: how many runs ended how, and for each figure the median
// and the 10th and 90th percentiles over the measured values of the runs
// that ended well, with the median's change against the period before.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "store/store.h"

namespace linkrate_cli::store {

enum class Period { day, week };

// The first second (UTC) of the period that holds `unix_time`.
std::int64_t period_start(std::int64_t unix_time, Period by);
// The period's length in seconds (UTC has no shifts of the clock).
std::int64_t period_seconds(Period by);
// "2024-05-01": the day of `start`.
std::string day_of(std::int64_t start);

// A figure that summaries cover: its name (with its unit) and where a run
// keeps it.
struct Figure {
    const char* name;
    std::optional<double> (*of)(const RunRow& run);
    const char* label;  // the table's words: "Download Mbit/s"
};
// ping_ms, jitter_ms, download_mbps, upload_mbps, loaded_down_ms, loaded_up_ms.
std::span<const Figure> summarized_figures();

struct FigureSummary {
    int samples = 0;  // ok runs that measured the figure
    std::optional<double> median, p10, p90;
    // The median's change against the same target's and kind's median in
    // the period just before, in %; none when that period has no median (or
    // one of 0).
    std::optional<double> change_pct;
};

struct Summary {
    std::int64_t start = 0;  // the period's first second
    std::string kind;
    std::string target;
    int runs = 0, ok = 0, failed = 0, stopped = 0;
    std::vector<FigureSummary> figures;  // in summarized_figures()'s order
};

// The summaries of `runs` (in any order), by period, then kind, then target.
std::vector<Summary> summarize_runs(const std::vector<RunRow>& runs, Period by);

}  // namespace linkrate_cli::store
