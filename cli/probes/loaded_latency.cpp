#include "probes/loaded_latency.h"

#include <algorithm>
#include <utility>

#include "base/percentiles.h"

namespace linkrate_cli {
namespace {

using Clock = std::chrono::steady_clock;

// How often a thread that waits for a transfer, or for its next probe, looks
// at the stop flag and the load.
constexpr auto kLook = std::chrono::milliseconds(10);

}  // namespace

LoadedFigures summarize(std::vector<double>& samples, int lost) {
    LoadedFigures figures;
    figures.lost = lost;
    figures.probes = static_cast<int>(samples.size()) + lost;
    if (samples.empty()) return figures;
    std::sort(samples.begin(), samples.end());
    figures.median_ms = median_of_sorted(samples);
    figures.p10_ms = percentile_of_sorted(samples, 10);
    figures.p90_ms = percentile_of_sorted(samples, 90);
    return figures;
}

LoadedLatency::LoadedLatency(Probe probe, std::function<Load()> load)
    : probe_(std::move(probe)), load_(std::move(load)) {
    thread_ = std::thread([this] { run(); });
}

LoadedLatency::~LoadedLatency() { stop(); }

void LoadedLatency::stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
}

LoadedFigures LoadedLatency::figures(Load direction) {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<double> samples = direction == Load::down ? down_ : up_;
    return summarize(samples, direction == Load::down ? down_lost_ : up_lost_);
}

void LoadedLatency::run() {
    auto next = Clock::now();
    while (!stop_.load()) {
        const Load before = load_();
        if (before == Load::none || Clock::now() < next) {
            std::this_thread::sleep_for(kLook);
            continue;
        }
        next = Clock::now() + kProbePeriod;
        const ProbeResult result = probe_(stop_);
        if (result.stopped || stop_.load() || load_() != before) continue;
        std::lock_guard<std::mutex> hold(lock_);
        if (result.round_trip_ms) {
            (before == Load::down ? down_ : up_).push_back(*result.round_trip_ms);
        } else {
            ++(before == Load::down ? down_lost_ : up_lost_);
        }
    }
}

}  // namespace linkrate_cli
