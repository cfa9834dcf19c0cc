#include "history/table.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "base/clock.h"

namespace linkrate_cli {
namespace {

constexpr std::size_t kTimeWidth = 16;  // "2024-05-01 12:34"
constexpr std::size_t kOutcomeWidth = 7;
constexpr std::size_t kFigureWidth = 6;  // "Mbit/s", "16576", "0.412"
constexpr std::size_t kGap = 2;
// What the runs table leaves for the target beside its other columns.
constexpr std::size_t kTargetRoom =
    kHistoryWidth - (kTimeWidth + kGap + kGap + kOutcomeWidth + 3 * (kGap + kFigureWidth));

// The columns that `text` takes on a terminal: one per UTF-8 character.
std::size_t columns(const std::string& text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// `text` in at most `width` columns, cut short with "..." (at a character's
// boundary) when it is longer.
std::string fit(const std::string& text, std::size_t width) {
    if (columns(text) <= width) return text;
    const std::size_t keep = width > 3 ? width - 3 : 0;
    std::size_t seen = 0, end = 0;
    for (; end < text.size(); ++end) {
        if ((text[end] & 0xC0) != 0x80 && seen++ == keep) break;
    }
    return text.substr(0, end) + std::string(std::min<std::size_t>(width, 3), '.');
}

std::string pad_right(const std::string& text, std::size_t width) {
    const std::string cut = fit(text, width);
    return cut + std::string(width - columns(cut), ' ');
}

std::string pad_left(const std::string& text, std::size_t width) {
    const std::string cut = fit(text, width);
    return std::string(width - columns(cut), ' ') + cut;
}

// "+3.1 %", "-12.0 %": at most ten characters.
std::string change_text(double percent) {
    return (percent < 0 ? "-" : "+") + figure_number(std::fabs(percent)) + " %";
}

std::string figure(const std::optional<double>& value) {
    return value ? figure_number(*value) : "-";
}

// "2024-05-01T12:34:56Z" as "2024-05-01 12:34".
std::string minute_of(const std::string& time) {
    std::string shown = time.substr(0, kTimeWidth);
    if (shown.size() > 10 && shown[10] == 'T') shown[10] = ' ';
    return shown;
}

}  // namespace

std::string figure_number(double value) {
    const double size = std::fabs(value);
    std::string text = size >= 1000  ? fmt::format("{:.0f}", value)
                       : size >= 100 ? fmt::format("{:.1f}", value)
                       : size >= 1   ? fmt::format("{:.2f}", value)
                                     : fmt::format("{:.3f}", value);
    if (text.size() > kFigureWidth) text = fmt::format("{:.0e}", value);
    return text;
}

std::string runs_table(const std::vector<store::RunRow>& runs) {
    if (runs.empty()) return kNoRuns;
    std::size_t target_width = 6;  // "Target"
    for (const store::RunRow& run : runs)
        target_width = std::max(target_width, columns(run.target));
    target_width = std::min(target_width, kTargetRoom);

    const std::string gap(kGap, ' ');
    auto line = [&](const std::string& time, const std::string& target, const std::string& outcome,
                    const std::string& ping, const std::string& down, const std::string& up) {
        std::string text = pad_right(time, kTimeWidth) + gap + pad_right(target, target_width) +
                           gap + pad_right(outcome, kOutcomeWidth);
        for (const std::string* f : {&ping, &down, &up}) text += gap + pad_left(*f, kFigureWidth);
        // No spaces at the end of a line.
        text.erase(text.find_last_not_of(' ') + 1);
        return text + "\n";
    };
    std::string out = line("Time (UTC)", "Target", "Outcome", "Ping", "Down", "Up") +
                      line("", "", "", "ms", "Mbit/s", "Mbit/s");
    for (const store::RunRow& run : runs) {
        out += line(minute_of(run.time), run.target, run.outcome, figure(run.ping_ms),
                    figure(run.download_mbps), figure(run.upload_mbps));
    }
    return out;
}

std::string summaries_table(const std::vector<store::Summary>& summaries, store::Period by) {
    if (summaries.empty()) return kNoRuns;
    constexpr std::size_t kLabelWidth = 17;  // "Download Mbit/s"
    constexpr std::size_t kColumn = 10;
    const auto figures = store::summarized_figures();
    std::string out;
    for (const store::Summary& s : summaries) {
        if (!out.empty()) out += "\n";
        const std::string period = by == store::Period::day
                                       ? fmt::format("Day {} (UTC)", utc_date(s.start))
                                       : fmt::format("Week of {} (UTC)", utc_date(s.start));
        const std::string head = fmt::format("{}  {}  ", period, s.kind);
        out += head + fit(s.target, kHistoryWidth - head.size()) + "\n";
        out += fmt::format("  {} run{}: {} ok, {} failed, {} stopped\n", s.runs,
                           s.runs == 1 ? "" : "s", s.ok, s.failed, s.stopped);
        std::string rows;
        for (std::size_t i = 0; i < figures.size(); ++i) {
            const store::FigureSummary& f = s.figures[i];
            if (f.samples == 0) continue;
            const std::string change = f.change_pct ? change_text(*f.change_pct) : std::string("-");
            rows += "  " + pad_right(figures[i].label, kLabelWidth) +
                    pad_left(figure(f.median), kColumn) + pad_left(figure(f.p10), kColumn) +
                    pad_left(figure(f.p90), kColumn) + pad_left(change, kColumn) + "\n";
        }
        if (!rows.empty()) {
            out += "  " + std::string(kLabelWidth, ' ') + pad_left("median", kColumn) +
                   pad_left("p10", kColumn) + pad_left("p90", kColumn) +
                   pad_left("change", kColumn) + "\n" + rows;
        }
    }
    return out;
}

}  // namespace linkrate_cli
