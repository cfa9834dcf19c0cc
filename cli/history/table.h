// The run history as text for a terminal: the runs, one line each, or the
// summaries, a block per period, target and kind. Every line fits 80
// columns (79 characters and its line break).
#pragma once

#include <string>
#include <vector>

#include "store/store.h"
#include "store/summaries.h"

namespace linkrate_cli {

inline constexpr std::size_t kHistoryWidth = 79;

// Time (UTC, to the minute), target, outcome, ping, download and upload;
// "-" where nothing was measured. A long target is cut short with "...".
std::string runs_table(const std::vector<store::RunRow>& runs);

// Per period, target and kind: the counts, then one line per figure measured
// (median, 10th and 90th percentiles, change against the period before).
std::string summaries_table(const std::vector<store::Summary>& summaries, store::Period by);

// What either says when there is nothing to show.
inline constexpr const char* kNoRuns = "No runs recorded.\n";

}  // namespace linkrate_cli
