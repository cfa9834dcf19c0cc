#include "monitor/schedule.h"

#include <algorithm>
#include <memory>
#include <random>

namespace linkrate_cli {

Schedule::Schedule(Clock::duration period, Clock::time_point origin, Random random)
    : period_(period), origin_(origin), random_(std::move(random)) {}

Schedule::Clock::time_point Schedule::next(Clock::time_point now) {
    ++round_;
    // The rounds whose slot already began are gone: the next is the one
    // whose slot is still ahead, or the current one when it just began.
    const std::int64_t passed = (now - origin_) / period_;
    round_ = std::max(round_, passed);
    const double share = std::clamp(random_(), 0.0, 1.0);
    const auto spread = std::chrono::duration_cast<Clock::duration>(period_ * share / 10);
    return std::max(now, origin_ + period_ * round_ + spread);
}

Schedule::Random system_random() {
    auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
    return [engine] { return std::uniform_real_distribution<double>(0.0, 1.0)(*engine); };
}

}  // namespace linkrate_cli
