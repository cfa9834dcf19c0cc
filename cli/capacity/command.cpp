#include "capacity/command.h"

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

#include "base/exit_status.h"
#include "capacity/direction_run.h"
#include "capacity/report.h"
#include "capacity/server_setup.h"
#include "output/format.h"
#include "output/progress.h"
#include "process/interrupt.h"

namespace linkrate_cli {
namespace {

using namespace capacity;

constexpr auto kRedraw = std::chrono::milliseconds(250);

// The progress line on stderr, drawn by the calling thread while the
// directions run on theirs; cleared when it ends.
class ProgressLine {
public:
    explicit ProgressLine(bool draw) : draw_(draw) {}
    ~ProgressLine() { clear(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void show(const std::string& text) {
        if (!draw_) return;
        std::fputs((clear_line() + text).c_str(), stderr);
        std::fflush(stderr);
        drawn_ = true;
    }
    void clear() {
        if (!drawn_) return;
        std::fputs(clear_line().c_str(), stderr);
        std::fflush(stderr);
        drawn_ = false;
    }

private:
    bool draw_;
    bool drawn_ = false;
};

std::string live_text(Direction direction, const LiveFigures& live, int max_seconds) {
    return fmt::format("{}: {:.1f} Mbit/s, {} flows, {}/{} s", direction_name(direction),
                       live.mbps.load(), live.flows.load(), live.seconds.load(), max_seconds);
}

// Runs `directions` each on a thread of its own, all at once, while the
// calling thread draws the progress and turns an interrupt into `stop`.
std::vector<DirectionResult> run_together(const std::vector<Direction>& directions,
                                          const ServerUrls& urls, int max_seconds,
                                          std::atomic<bool>& stop, ProgressLine& progress) {
    std::vector<DirectionResult> results(directions.size());
    std::array<LiveFigures, 2> live;
    std::atomic<int> running{static_cast<int>(directions.size())};
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < directions.size(); ++i) {
            threads.emplace_back([&, i] {
                results[i] = run_direction(directions[i], urls, max_seconds, stop, live[i]);
                --running;
            });
        }
        while (running.load() > 0) {
            // Once stopped, the directions end within a poll of libcurl's.
            if (stop) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            } else if (wait_for_interrupt_for(kRedraw)) {
                stop = true;
            }
            std::string text;
            for (std::size_t i = 0; i < directions.size(); ++i) {
                text += (i ? "  " : "") + live_text(directions[i], live[i], max_seconds);
            }
            progress.show(text);
        }
    }  // the threads are joined here
    progress.clear();
    return results;
}

}  // namespace

int run_capacity(const std::string& url, bool parallel, int max_seconds, const OutputOptions& out) {
    std::atomic<bool> stop{false};
    ProgressLine progress(!out.quiet && !out.no_progress && progress_enabled());
    progress.show("capacity: reading the server's configuration");
    std::string error;
    const auto urls = fetch_server_urls(url, stop, error);
    progress.clear();
    if (!urls) {
        if (interrupted()) return interrupt_exit_status();
        std::fprintf(stderr, "linkrate: %s\n", error.c_str());
        return kExitFailed;
    }
    CapacityResult result;
    result.url = url;
    result.parallel = parallel;
    result.max_seconds = max_seconds;
    if (!interrupted()) {
        progress.show("capacity: idle latency");
        const ProbeTimes idle = idle_probes(*urls, stop);
        if (const auto idle_rpm = capacity::rpm(idle)) result.idle_ms = round_trip_ms(*idle_rpm);
        progress.clear();
    }
    if (parallel) {
        result.directions = run_together({Direction::download, Direction::upload}, *urls,
                                         max_seconds, stop, progress);
    } else {
        for (const Direction direction : {Direction::download, Direction::upload}) {
            if (interrupted()) break;
            auto one = run_together({direction}, *urls, max_seconds, stop, progress);
            result.directions.push_back(one.front());
        }
    }
    result.stopped = interrupted();
    print_result(format_of(out), out.quiet,
                 {.table = [&] { return capacity_table(result); },
                  .json = [&] { return capacity_json(result); }});
    if (result.stopped) return interrupt_exit_status();
    return std::string(outcome_word(result)) == "ok" ? kExitOk : kExitFailed;
}

}  // namespace linkrate_cli
