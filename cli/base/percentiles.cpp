#include "base/percentiles.h"

#include <algorithm>

namespace linkrate_cli {

double median_of_sorted(const std::vector<double>& sorted) {
    const std::size_t n = sorted.size();
    return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

double percentile_of_sorted(const std::vector<double>& sorted, int percent) {
    // The rank ceil(percent * n / 100) in whole numbers, which no rounding of
    // a product can move.
    const std::size_t n = sorted.size();
    const std::size_t rank = (static_cast<std::size_t>(percent) * n + 99) / 100;
    return sorted[std::clamp<std::size_t>(rank, 1, n) - 1];
}

}  // namespace linkrate_cli
