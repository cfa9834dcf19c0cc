#include "store/summaries.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <tuple>

#include "base/clock.h"
#include "base/percentiles.h"

namespace linkrate_cli::store {
namespace {

constexpr std::int64_t kDay = 86400;

// Days since 1970-01-01, rounded down (also before 1970).
std::int64_t day_number(std::int64_t unix_time) {
    return unix_time / kDay - (unix_time % kDay < 0 ? 1 : 0);
}

constexpr Figure kFigures[] = {
    {"ping_ms", [](const RunRow& r) { return r.ping_ms; }, "Ping ms"},
    {"jitter_ms", [](const RunRow& r) { return r.jitter_ms; }, "Jitter ms"},
    {"download_mbps", [](const RunRow& r) { return r.download_mbps; }, "Download Mbit/s"},
    {"upload_mbps", [](const RunRow& r) { return r.upload_mbps; }, "Upload Mbit/s"},
    {"loaded_down_ms", [](const RunRow& r) { return r.down.median_ms; }, "Loaded down ms"},
    {"loaded_up_ms", [](const RunRow& r) { return r.up.median_ms; }, "Loaded up ms"},
};

using Key = std::tuple<std::int64_t, std::string, std::string>;  // start, kind, target

}  // namespace

std::int64_t period_seconds(Period by) { return by == Period::day ? kDay : 7 * kDay; }

std::int64_t period_start(std::int64_t unix_time, Period by) {
    const std::int64_t day = day_number(unix_time);
    if (by == Period::day) return day * kDay;
    // 1970-01-01 was a Thursday: day 0 is 3 days after a Monday.
    const std::int64_t since_monday = ((day + 3) % 7 + 7) % 7;
    return (day - since_monday) * kDay;
}

std::string day_of(std::int64_t start) { return utc_date(start); }

std::span<const Figure> summarized_figures() { return kFigures; }

std::vector<Summary> summarize_runs(const std::vector<RunRow>& runs, Period by) {
    // Per period, kind and target: the counts, and each figure's samples.
    struct Group {
        Summary summary;
        std::vector<std::vector<double>> samples;
    };
    std::map<Key, Group> groups;
    for (const RunRow& run : runs) {
        const std::int64_t start = period_start(run.unix_time, by);
        Group& group = groups[Key{start, run.kind, run.target}];
        Summary& s = group.summary;
        if (s.runs == 0) {
            s.start = start;
            s.kind = run.kind;
            s.target = run.target;
            group.samples.resize(std::size(kFigures));
        }
        ++s.runs;
        if (run.outcome == "ok") {
            ++s.ok;
        } else if (run.outcome == "stopped") {
            ++s.stopped;
        } else {
            ++s.failed;
        }
        if (run.outcome != "ok") continue;
        for (std::size_t i = 0; i < std::size(kFigures); ++i) {
            if (const auto value = kFigures[i].of(run)) group.samples[i].push_back(*value);
        }
    }

    std::vector<Summary> summaries;
    for (auto& [key, group] : groups) {
        Summary& s = group.summary;
        s.figures.resize(std::size(kFigures));
        for (std::size_t i = 0; i < std::size(kFigures); ++i) {
            std::vector<double>& samples = group.samples[i];
            FigureSummary& f = s.figures[i];
            f.samples = static_cast<int>(samples.size());
            if (samples.empty()) continue;
            std::sort(samples.begin(), samples.end());
            f.median = median_of_sorted(samples);
            f.p10 = percentile_of_sorted(samples, 10);
            f.p90 = percentile_of_sorted(samples, 90);
        }
    }
    // The changes, once every period's medians are known.
    for (auto& [key, group] : groups) {
        const auto& [start, kind, target] = key;
        const auto before = groups.find(Key{start - period_seconds(by), kind, target});
        if (before == groups.end()) continue;
        for (std::size_t i = 0; i < std::size(kFigures); ++i) {
            const std::optional<double> now = group.summary.figures[i].median;
            const std::optional<double> then = before->second.summary.figures[i].median;
            if (now && then && *then != 0) {
                group.summary.figures[i].change_pct = (*now - *then) / *then * 100;
            }
        }
    }
    summaries.reserve(groups.size());
    for (auto& [key, group] : groups) summaries.push_back(std::move(group.summary));
    return summaries;
}

}  // namespace linkrate_cli::store
