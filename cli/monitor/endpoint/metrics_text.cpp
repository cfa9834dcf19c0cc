/*
 * Turns the monitor's state into Prometheus text pages: render_metrics() for every target's latest
 * scheduled run and its counts, render_probe() for one run answering a probe. Each builds a Page,
 * feeds it samples through add_run() and the add_ms/add_rate/add_loaded helpers, which convert
 * milliseconds to seconds and megabits per second to bytes per second, then writes it naming the
 * run its HELP lines describe. Samples are bucketed by family, so each family's HELP and TYPE come
 * once, ahead of its samples, in the enum's order.
 */
#include "monitor/endpoint/metrics_text.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <optional>
#include <set>
#include <vector>

#include "base/utf8.h"

namespace linkrate_cli::endpoint {
namespace {

// The families in the order they are written. A family's HELP is its `what`,
// the run it comes from, then its `unit`.
enum Family {
    kSuccess,
    kTimestamp,
    kDuration,
    kPing,
    kJitter,
    kDownload,
    kUpload,
    kLoaded,
    kRuns,
    kFailures,
    kCached,
    // Stays last: it sizes both kFamilies and the Page's sample buckets, so a new family goes
    // above it with a matching kFamilies row.
    kFamilyCount
};

struct FamilyInfo {
    const char* name;
    const char* type;
    const char* what;
    const char* unit;
};

// Indexed by Family, so rows must follow the enum's order exactly; a row out of place gives
// samples another family's name and HELP.
constexpr std::array<FamilyInfo, kFamilyCount> kFamilies{{
    {"linkrate_last_run_success", "gauge", "Outcome of", ": 1 ok, 0 failed."},
    {"linkrate_last_run_timestamp_seconds", "gauge", "Start of",
     ", in seconds since 1970-01-01 UTC."},
    {"linkrate_last_run_duration_seconds", "gauge", "Duration the library reported for",
     ", in seconds: the time per transfer of a LAN test, the whole run of an internet test."},
    {"linkrate_ping_seconds", "gauge", "Idle latency (ping) of", ", in seconds."},
    {"linkrate_jitter_seconds", "gauge", "Idle latency jitter of", ", in seconds."},
    {"linkrate_download_bytes_per_second", "gauge", "Download throughput of",
     ", in bytes per second."},
    {"linkrate_upload_bytes_per_second", "gauge", "Upload throughput of", ", in bytes per second."},
    {"linkrate_loaded_latency_seconds", "gauge", "Latency under load of",
     ", in seconds: the 10th, 50th and 90th percentile (label percentile) of the probes "
     "answered during the download (direction down) and the upload (direction up)."},
    {"linkrate_runs_total", "counter", "Finished scheduled runs (ok and failed) of",
     " since the monitor started."},
    {"linkrate_failures_total", "counter", "Failed scheduled runs of",
     " since the monitor started."},
    {"linkrate_probe_cached", "gauge", "Whether",
     " was made before this probe asked (1) or for it (0)."},
}};

constexpr const char* kLatestRun = "the target's latest scheduled run";
constexpr const char* kProbeRun = "the run that answers this probe";
constexpr const char* kTarget = "the target";

struct Sample {
    std::string labels;  // inside the braces
    std::string value;
};

// The samples of every family, gathered target by target and written family
// by family, as the format wants each family's samples together.
class Page {
public:
    // NaN and infinities are dropped; fmt's {} writes the shortest form that reads back the same,
    // e.g. 25 ms becomes 0.025.
    void add(Family family, const std::string& labels, double value) {
        if (!std::isfinite(value)) return;
        samples_[family].push_back({labels, fmt::format("{}", value)});
    }
    // Integers are written exactly through to_string, so large values such as Unix timestamps are
    // not put through double formatting.
    void add_count(Family family, const std::string& labels, std::int64_t count) {
        samples_[family].push_back({labels, std::to_string(count)});
    }

    std::string text(const char* source) const {
        std::string out;
        for (int f = 0; f < kFamilyCount; ++f) {
            // A family with no samples writes neither HELP nor TYPE, so a page of only failed runs
            // has no throughput families at all.
            if (samples_[f].empty()) continue;
            const FamilyInfo& info = kFamilies[f];
            // Counters describe the target across runs, so their HELP says "the target" instead of
            // the run named by source.
            const bool counter = f == kRuns || f == kFailures;
            out += fmt::format("# HELP {} {} {}{}\n# TYPE {} {}\n", info.name, info.what,
                               counter ? kTarget : source, info.unit, info.name, info.type);
            for (const Sample& s : samples_[f]) {
                // The doubled braces are literal braces around the label string, followed by a
                // space and the value.
                out += fmt::format("{}{{{}}} {}\n", info.name, s.labels, s.value);
            }
        }
        return out;
    }

private:
    std::array<std::vector<Sample>, kFamilyCount> samples_;
};

std::string target_labels(const std::string& kind, const std::string& target) {
    return fmt::format("kind=\"{}\",target=\"{}\"", escape_label_value(kind),
                       escape_label_value(target));
}

void add_ms(Page& page, Family family, const std::string& labels, std::optional<double> ms) {
    if (ms) page.add(family, labels, *ms / 1000.0);
}

void add_rate(Page& page, Family family, const std::string& labels, std::optional<double> mbps) {
    // Megabits to bytes: 100 Mbps is 100e6 / 8 = 12,500,000 bytes per second.
    if (mbps) page.add(family, labels, *mbps * 1e6 / 8.0);
}

void add_loaded(Page& page, const std::string& labels, const char* direction,
                const store::LoadedRow& loaded) {
    // Each percentile is optional on its own; a missing one only leaves that labelled sample out.
    const std::array<std::pair<const char*, std::optional<double>>, 3> percentiles{
        {{"10", loaded.p10_ms}, {"50", loaded.median_ms}, {"90", loaded.p90_ms}}};
    for (const auto& [percentile, ms] : percentiles) {
        add_ms(page, kLoaded,
               fmt::format("{},direction=\"{}\",percentile=\"{}\"", labels, direction, percentile),
               ms);
    }
}

// The run's outcome and, for a run that ended ok, each figure it measured.
void add_run(Page& page, const std::string& labels, const store::RunRow& row) {
    const bool ok = row.outcome == "ok";
    // Outcome, start and reported duration come before the ok check, so a failed run still shows
    // when it ran and how it ended.
    page.add_count(kSuccess, labels, ok ? 1 : 0);
    page.add_count(kTimestamp, labels, row.unix_time);
    if (row.duration_ms)
        page.add(kDuration, labels, static_cast<double>(*row.duration_ms) / 1000.0);
    // A failed run stops here, so its partial figures never appear as measurements.
    if (!ok) return;
    add_ms(page, kPing, labels, row.ping_ms);
    add_ms(page, kJitter, labels, row.jitter_ms);
    add_rate(page, kDownload, labels, row.download_mbps);
    add_rate(page, kUpload, labels, row.upload_mbps);
    add_loaded(page, labels, "down", row.down);
    add_loaded(page, labels, "up", row.up);
}

}  // namespace

// Walks the bytes once: the three special characters get their escapes, a valid UTF-8 sequence
// (utf8_length() above zero) is copied whole, and a byte starting no valid sequence becomes
// U+FFFD.
std::string escape_label_value(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size();) {
        const char c = value[i];
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\n') {
            out += "\\n";
        } else if (const std::size_t length = utf8_length(std::string_view(value).substr(i));
                   length > 0) {
            out.append(value, i, length);
            i += length;
            // Skips the ++i below, as i has already moved past the whole sequence.
            continue;
        } else {
            // One replacement per bad byte: two stray bytes give two U+FFFD, then the walk resumes
            // at the next byte.
            out += "\xEF\xBF\xBD";
        }
        ++i;
    }
    return out;
}

std::string render_metrics(const MonitorSnapshot& snapshot) {
    Page page;
    // A target named twice (or two whose names differ only in bytes that are
    // not UTF-8) would write the same series twice, and Prometheus refuses a
    // page with a duplicate: the first keeps them, as the monitor files its
    // runs under the first.
    std::set<std::string> seen;
    for (const TargetState& t : snapshot.targets) {
        const std::string labels = target_labels(t.kind, t.target);
        if (!seen.insert(labels).second) continue;
        if (t.last) add_run(page, labels, *t.last);
        page.add_count(kRuns, labels, t.runs);
        page.add_count(kFailures, labels, t.failures);
    }
    return page.text(kLatestRun);
}

std::string render_probe(const store::RunRow& row, bool cached) {
    Page page;
    const std::string labels = target_labels(row.kind, row.target);
    // One row and one target, so no duplicate check is needed; the counts are left out and the
    // cached flag added.
    add_run(page, labels, row);
    page.add_count(kCached, labels, cached ? 1 : 0);
    return page.text(kProbeRun);
}

}  // namespace linkrate_cli::endpoint
