#include "history/html.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <tuple>

#include "base/clock.h"
#include "history/markup.h"
#include "history/page_assets.h"
#include "history/svg_chart.h"
#include "history/table.h"
#include "store/summaries.h"

namespace linkrate_cli {
namespace {

using store::RunRow;

template <class... T>
void put(std::string& out, fmt::format_string<T...> format, T&&... args) {
    fmt::format_to(std::back_inserter(out), format, std::forward<T>(args)...);
}

// Nothing is requested from anywhere: styles and script are inline, images
// are drawn in the page, and there is nothing to fetch, connect to or frame.
constexpr const char* kPolicy =
    "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; "
    "img-src data:; base-uri 'none'; form-action 'none'";

bool is_ok(const RunRow& run) { return run.outcome == "ok"; }
bool is_stopped(const RunRow& run) { return run.outcome == "stopped"; }
// Whatever is neither ok nor stopped drew nothing that can be trusted.
bool is_failed(const RunRow& run) { return !is_ok(run) && !is_stopped(run); }

std::string figure_html(const std::optional<double>& value, const char* unit) {
    if (!value) return "<span title=\"not measured\">&#8211;</span>";
    return fmt::format("{} <small>{}</small>", figure_number(*value), unit);
}

std::string time_html(std::int64_t t) {
    return fmt::format("<time data-t=\"{}\">{}</time>", t, utc_minute(t));
}

// The failure lines and the program's own finding, for a tooltip or a line.
std::string failure_text(const RunRow& run) {
    std::string text;
    for (const std::string& line : run.errors) text += (text.empty() ? "" : "; ") + line;
    if (run.cause) text += (text.empty() ? "" : " ") + ("(" + *run.cause + ")");
    return text.empty() ? run.outcome : text;
}

void latest_run(std::string& out, const RunRow& run) {
    put(out, "<section class=\"latest\" data-run=\"{}\"><h2>Latest run <small>{} &#183; {} ({})",
        run.id, time_html(run.unix_time), markup::escape(run.target), markup::escape(run.kind));
    put(out, " &#183; <span class=\"outcome-{}\">{}</span></small></h2><dl class=\"figures\">",
        markup::escape(run.outcome), markup::escape(run.outcome));
    const std::tuple<const char*, std::optional<double>, const char*> figures[] = {
        {"Download", run.download_mbps, "Mbit/s"},
        {"Upload", run.upload_mbps, "Mbit/s"},
        {"Ping", run.ping_ms, "ms"},
        {"Jitter", run.jitter_ms, "ms"},
        {"Loaded down", run.down.median_ms, "ms"},
        {"Loaded up", run.up.median_ms, "ms"}};
    for (const auto& [name, value, unit] : figures) {
        put(out, "<div><dt>{}</dt><dd>{}</dd></div>", name, figure_html(value, unit));
    }
    out += "</dl>";
    if (!is_ok(run)) put(out, "<p class=\"errors\">{}</p>", markup::escape(failure_text(run)));
    out += "</section>\n";
}

// `value` where it is a figure to draw: none of the figures is below 0, and
// a store edited by hand may hold an infinity or a negative figure, which
// have no place on an axis from 0.
std::optional<double> drawable(std::optional<double> value) {
    return value && std::isfinite(*value) && *value >= 0 ? value : std::nullopt;
}

// A run's time on the charts: within 1970 to 9999, so that a time edited
// into the store cannot overflow the time axis' arithmetic.
std::int64_t chart_time(const RunRow& run) {
    constexpr std::int64_t kLast = 253402300799;  // 9999-12-31T23:59:59Z
    return std::clamp<std::int64_t>(run.unix_time, 0, kLast);
}

// A series point per run that drew figures, and a break for each failed run.
template <class Value>
std::vector<chart::SeriesPoint> points_of(const std::vector<const RunRow*>& runs, Value value) {
    std::vector<chart::SeriesPoint> points;
    points.reserve(runs.size());
    for (const RunRow* run : runs) {
        if (is_stopped(*run)) continue;
        chart::SeriesPoint p{chart_time(*run), run->id, std::nullopt, std::nullopt, std::nullopt};
        if (is_ok(*run)) value(*run, p);
        p.value = drawable(p.value);
        p.low = drawable(p.low);
        p.high = drawable(p.high);
        points.push_back(p);
    }
    return points;
}

chart::Series rate_series(const std::vector<const RunRow*>& runs, const char* key,
                          const char* label, std::optional<double> RunRow::*figure) {
    chart::Series s{key, label, "", {}, {}};
    s.points =
        points_of(runs, [&](const RunRow& r, chart::SeriesPoint& p) { p.value = r.*figure; });
    s.describe = [label = std::string(label)](const chart::SeriesPoint& p) {
        return fmt::format("{} {} Mbit/s", label, figure_number(*p.value));
    };
    return s;
}

chart::Series ping_series(const std::vector<const RunRow*>& runs) {
    chart::Series s{"ping", "Idle latency (ping)", "± jitter", {}, {}};
    s.points = points_of(runs, [](const RunRow& r, chart::SeriesPoint& p) {
        p.value = r.ping_ms;
        if (r.ping_ms && r.jitter_ms) {
            p.low = std::max(0.0, *r.ping_ms - *r.jitter_ms);
            p.high = *r.ping_ms + *r.jitter_ms;
        }
    });
    s.describe = [](const chart::SeriesPoint& p) {
        std::string text = "ping " + figure_number(*p.value) + " ms";
        if (p.high) text += ", jitter " + figure_number(*p.high - *p.value) + " ms";
        return text;
    };
    return s;
}

chart::Series loaded_series(const std::vector<const RunRow*>& runs, const char* key,
                            const char* label, store::LoadedRow RunRow::*direction) {
    chart::Series s{key, std::string(label) + " median", std::string(label) + " p10–p90", {}, {}};
    s.points = points_of(runs, [&](const RunRow& r, chart::SeriesPoint& p) {
        const store::LoadedRow& d = r.*direction;
        p.value = d.median_ms;
        p.low = d.p10_ms;
        p.high = d.p90_ms;
    });
    s.describe = [label = std::string(label)](const chart::SeriesPoint& p) {
        std::string text = label + " " + figure_number(*p.value) + " ms";
        if (p.low && p.high) {
            text +=
                fmt::format(" (p10 {}, p90 {} ms)", figure_number(*p.low), figure_number(*p.high));
        }
        return text;
    };
    return s;
}

void marks_of(const std::vector<const RunRow*>& runs, chart::Chart& c) {
    for (const RunRow* run : runs) {
        if (is_failed(*run)) {
            c.failed.push_back({chart_time(*run), run->id, "failed: " + failure_text(*run)});
        }
        if (is_stopped(*run)) c.stopped.push_back({chart_time(*run), run->id, "stopped"});
    }
}

void day_table(std::string& out, const std::vector<store::Summary>& days) {
    const auto figures = store::summarized_figures();
    out +=
        "<div class=\"scroll\"><table class=\"days\"><caption hidden>Per-day medians</caption>"
        "<thead><tr><th>Day (UTC)</th><th>Runs</th><th>Failed</th>";
    for (const store::Figure& f : figures) put(out, "<th>{}</th>", f.label);
    out += "</tr></thead><tbody>";
    for (const store::Summary& day : days) {
        put(out, "<tr data-day=\"{}\"><td>{}</td><td>{}</td><td{}>{}</td>", utc_date(day.start),
            utc_date(day.start), day.runs, day.failed > 0 ? " class=\"failed\"" : "", day.failed);
        for (const store::FigureSummary& f : day.figures) {
            put(out, "<td>{}</td>", f.median ? figure_number(*f.median) : "&#8211;");
        }
        out += "</tr>";
    }
    out += "</tbody></table></div>";
}

void target_section(std::string& out, const std::vector<const RunRow*>& runs,
                    const std::vector<store::Summary>& days) {
    const RunRow& first = *runs.front();
    const auto count = [&](bool (*test)(const RunRow&)) {
        return std::count_if(runs.begin(), runs.end(), [&](const RunRow* r) { return test(*r); });
    };
    const auto failed = count(is_failed), stopped = count(is_stopped);
    const std::string target = markup::escape(first.target);
    put(out,
        "<section class=\"target\" data-target=\"{}\" data-kind=\"{}\" data-runs=\"{}\" "
        "data-ok=\"{}\" data-failed=\"{}\" data-stopped=\"{}\"><h2>{} <small>{} &#183; {} runs",
        target, markup::escape(first.kind), runs.size(), count(is_ok), failed, stopped, target,
        markup::escape(first.kind), runs.size());
    if (failed > 0) put(out, ", {} failed", failed);
    if (stopped > 0) put(out, ", {} stopped", stopped);
    out += "</small></h2>";

    chart::Chart rates{"throughput",
                       "Download and upload",
                       "Mbit/s",
                       chart_time(*runs.front()),
                       chart_time(*runs.back()),
                       {},
                       {},
                       {}};
    rates.series.push_back(rate_series(runs, "download", "Download", &RunRow::download_mbps));
    rates.series.push_back(rate_series(runs, "upload", "Upload", &RunRow::upload_mbps));
    marks_of(runs, rates);
    out += "<div class=\"scroll\">" + chart::svg_chart(rates) + "</div>";
    rates.series.clear();

    chart::Chart latency{"latency", "Latency", "ms", rates.t_from, rates.t_to, {}, {}, {}};
    latency.series.push_back(ping_series(runs));
    latency.series.push_back(loaded_series(runs, "loaded-down", "Loaded down", &RunRow::down));
    latency.series.push_back(loaded_series(runs, "loaded-up", "Loaded up", &RunRow::up));
    latency.failed = std::move(rates.failed);
    latency.stopped = std::move(rates.stopped);
    out += "<div class=\"scroll\">" + chart::svg_chart(latency) + "</div>";

    out += "<h3>Per day</h3>";
    day_table(out, days);
    out += "</section>\n";
}

}  // namespace

std::string history_page(const std::vector<RunRow>& runs, const PageOptions& options) {
    // By target and kind, each oldest first (the store's order, kept for runs
    // of the same second).
    std::map<std::pair<std::string, std::string>, std::vector<const RunRow*>> by_target;
    for (const RunRow& run : runs) by_target[{run.target, run.kind}].push_back(&run);
    for (auto& [key, list] : by_target) {
        std::stable_sort(list.begin(), list.end(), [](const RunRow* a, const RunRow* b) {
            return a->unix_time < b->unix_time;
        });
    }

    std::string out;
    out.reserve(4096 + runs.size() * 400);
    out += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n";
    put(out, "<meta http-equiv=\"Content-Security-Policy\" content=\"{}\">\n", kPolicy);
    out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    // No icon to fetch either: a browser would ask a server for /favicon.ico.
    out += "<link rel=\"icon\" href=\"data:,\">\n";
    if (options.refresh_seconds > 0) {
        put(out, "<meta http-equiv=\"refresh\" content=\"{}\">\n", options.refresh_seconds);
    }
    out += "<title>linkrate history</title>\n<style>";
    out += page_assets::kStyle;
    out += "</style></head>\n<body><main>\n<header><h1>Link history</h1><p class=\"meta\">";
    put(out, "{} run{}", runs.size(), runs.size() == 1 ? "" : "s");
    if (!options.selection.empty()) put(out, " &#183; {}", markup::escape(options.selection));
    put(out, " &#183; made {} &#183; times in <span class=\"zone\">UTC</span></p></header>\n",
        time_html(options.made_unix));

    if (runs.empty()) {
        out += "<p class=\"empty\" data-empty=\"\">No runs recorded.</p>\n";
    } else {
        const auto latest =
            std::max_element(runs.begin(), runs.end(), [](const RunRow& a, const RunRow& b) {
                return std::tie(a.unix_time, a.id) < std::tie(b.unix_time, b.id);
            });
        latest_run(out, *latest);
        const std::vector<store::Summary> days = store::summarize_runs(runs, store::Period::day);
        for (const auto& [key, list] : by_target) {
            const auto& [target, kind] = key;
            std::vector<store::Summary> own;
            for (const store::Summary& s : days) {
                if (s.target == target && s.kind == kind) own.push_back(s);
            }
            target_section(out, list, own);
        }
    }
    out += "</main>\n<script>";
    out += page_assets::kScript;
    out += "</script>\n</body></html>\n";
    return out;
}

}  // namespace linkrate_cli
