// The median and nearest-rank percentiles of a set of samples, as the
// program reports them for its loaded latency and its run history.
#pragma once

#include <vector>

namespace linkrate_cli {

// The median of `sorted` (ascending, not empty): its middle sample, or the
// mean of the two middle ones.
double median_of_sorted(const std::vector<double>& sorted);

// The nearest-rank `percent` percentile of `sorted` (ascending, not empty):
// the smallest sample that at least `percent` % of them do not exceed.
double percentile_of_sorted(const std::vector<double>& sorted, int percent);

}  // namespace linkrate_cli
