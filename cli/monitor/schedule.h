// When `monitor` starts its rounds: the first at once, round k near
// origin + k * period, each put off by a random share of up to a tenth of
// the period, so that monitors started together do not meet a server in
// the same second. The clock and the random source are the caller's, so
// tests need not wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace linkrate_cli {

class Schedule {
public:
    using Clock = std::chrono::steady_clock;
    // A number in [0, 1) each call.
    using Random = std::function<double()>;

    Schedule(Clock::duration period, Clock::time_point origin, Random random);

    // The start of the round after the one that just ended at `now`: never
    // before `now`; a round that a long one overran is skipped, not made up.
    Clock::time_point next(Clock::time_point now);

    // Rounds planned so far, the first included.
    std::int64_t round() const { return round_; }

private:
    Clock::duration period_;
    Clock::time_point origin_;
    Random random_;
    std::int64_t round_ = 0;
};

// A source of uniform numbers in [0, 1) seeded from the system.
Schedule::Random system_random();

}  // namespace linkrate_cli
