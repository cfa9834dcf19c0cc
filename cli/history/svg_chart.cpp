#include "history/svg_chart.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>

#include "base/clock.h"
#include "history/markup.h"
#include "store/summaries.h"

namespace linkrate_cli::chart {
namespace {

// The drawing's own units; the page scales it to its box.
constexpr double kWidth = 640, kHeight = 250;
constexpr double kLeft = 52, kRight = kWidth - 14, kTop = 22, kBottom = kHeight - 42;
constexpr std::size_t kTimeTicks = 6;  // at most
constexpr std::size_t kMaxRules = 40;  // marks beyond this many get no rule

constexpr std::int64_t kMinute = 60, kHour = 3600, kDay = 86400;

// Where things go on the drawing.
class Frame {
public:
    Frame(std::int64_t t_from, std::int64_t t_to, double y_max)
        : t_from_(t_from), t_span_(static_cast<double>(t_to - t_from)), y_max_(y_max) {}
    double x(std::int64_t t) const {
        return kLeft + static_cast<double>(t - t_from_) / t_span_ * (kRight - kLeft);
    }
    double y(double value) const { return kBottom - value / y_max_ * (kBottom - kTop); }

private:
    std::int64_t t_from_;
    double t_span_;
    double y_max_;
};

void append(std::string& out, fmt::string_view format, fmt::format_args args) {
    fmt::vformat_to(std::back_inserter(out), format, args);
}
template <class... T>
void put(std::string& out, fmt::format_string<T...> format, T&&... args) {
    append(out, format, fmt::make_format_args(args...));
}

// A round step for about `parts` parts of `span`: 1, 2, 2.5 or 5 times a
// power of ten.
double nice_step(double span, double parts) {
    const double raw = span / parts;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 2.5, 5.0}) {
        if (raw <= m * power) return m * power;
    }
    return 10 * power;
}

struct ValueAxis {
    double max = 1, step = 0.25;
};

ValueAxis value_axis(const Chart& chart) {
    double top = 0;
    for (const Series& s : chart.series) {
        for (const SeriesPoint& p : s.points) {
            if (p.value) top = std::max(top, *p.value);
            if (p.value && p.high) top = std::max(top, *p.high);
            if (p.value && p.low) top = std::max(top, *p.low);  // above its high, if edited so
        }
    }
    // Figures too small to tell apart from 0 (or no figure) get the axis of
    // 0 to 1; a top so large that no round step above it is a number, its own.
    if (!(top > 1e-9) || !std::isfinite(top)) return {};
    const double step = nice_step(top, 4);
    const ValueAxis axis{std::ceil(top / step) * step, step};
    if (!(step > 0) || !std::isfinite(axis.max)) return {top, top / 4};  // near the largest double
    return axis;
}

// The time axis' labels: at most kTimeTicks, a round number of minutes,
// hours or days apart, or from four weeks on the first days of every one,
// three, six or twelve months.
std::vector<std::int64_t> time_ticks(std::int64_t t_from, std::int64_t t_to) {
    const std::int64_t span = t_to - t_from;
    constexpr std::int64_t kMaxTicks = static_cast<std::int64_t>(kTimeTicks);
    constexpr std::int64_t steps[] = {
        kMinute,   5 * kMinute, 10 * kMinute, 15 * kMinute, 30 * kMinute, kHour,    2 * kHour,
        3 * kHour, 6 * kHour,   12 * kHour,   kDay,         2 * kDay,     7 * kDay, 14 * kDay};
    std::vector<std::int64_t> ticks;
    for (std::int64_t step : steps) {
        if (span / step >= kMaxTicks) continue;
        const std::int64_t r = ((t_from % step) + step) % step;
        for (std::int64_t t = r == 0 ? t_from : t_from + step - r; t <= t_to; t += step) {
            ticks.push_back(t);
        }
        return ticks;
    }
    using namespace std::chrono;
    const auto month_of = [](std::int64_t t) {
        const year_month_day day{floor<days>(sys_seconds{seconds{t}})};
        return day.year() / day.month();
    };
    const year_month first = month_of(t_from), last = month_of(t_to);
    const int months = (int(last.year()) - int(first.year())) * 12 + int(unsigned(last.month())) -
                       int(unsigned(first.month()));
    int step = 12;
    for (int m : {1, 3, 6}) {
        if (months / m < kMaxTicks) {
            step = m;
            break;
        }
    }
    while (months / step >= kMaxTicks) step += 12;
    for (year_month m = first;; m += std::chrono::months{1}) {
        const std::int64_t t = sys_seconds{sys_days{m / 1}}.time_since_epoch().count();
        if (t > t_to) break;
        const int index = int(m.year()) * 12 + int(unsigned(m.month())) - 1;
        if (t >= t_from && index % step == 0) ticks.push_back(t);
    }
    return ticks;
}

// "2026-01-05" as "Jan 05": the day that a label shows.
std::string short_day(std::int64_t t) {
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::string day = utc_date(t);
    const int month = std::stoi(day.substr(5, 2));
    return fmt::format("{} {}", months[(month - 1) % 12], day.substr(8, 2));
}

void draw_axes(std::string& out, const std::string& unit, std::int64_t t_from, std::int64_t t_to,
               const Frame& frame, const ValueAxis& axis) {
    out += "<g class=\"axes\">";
    put(out, "<text class=\"unit\" x=\"4\" y=\"12\">{}</text>", markup::escape(unit));
    const double steps = std::min(10.0, std::round(axis.max / axis.step));
    for (int i = 0; i <= steps; ++i) {
        const double v = i * axis.step;
        const double y = frame.y(v);
        put(out, "<path class=\"grid\" d=\"M{:.1f},{:.1f}H{:.1f}\"/>", kLeft, y, kRight);
        put(out, "<text class=\"tick\" x=\"{:.1f}\" y=\"{:.1f}\" text-anchor=\"end\">{}</text>",
            kLeft - 5, y + 4, v >= 10000 ? fmt::format("{:g}k", v / 1000) : fmt::format("{:g}", v));
    }
    const std::vector<std::int64_t> ticks = time_ticks(t_from, t_to);
    const bool by_day = ticks.size() > 1 && ticks[1] - ticks[0] >= kDay;
    std::string last_date;
    for (std::int64_t t : ticks) {
        const double x = frame.x(t);
        put(out, "<path class=\"tick-line\" d=\"M{:.1f},{:.1f}v5\"/>", x, kBottom);
        // Hours with the day under the first and under each new one; days
        // with the year under the first and each new one.
        const std::string date = utc_date(t);
        const std::string first = by_day ? short_day(t) : utc_clock(t);
        std::string second = by_day ? date.substr(0, 4) : short_day(t);
        const std::string seen = by_day ? date.substr(0, 4) : date;
        if (seen == last_date) second.clear();
        last_date = seen;
        put(out,
            "<text class=\"tick\" x=\"{:.1f}\" y=\"{:.1f}\" text-anchor=\"middle\" data-t=\"{}\" "
            "data-f=\"{}\"><tspan>{}</tspan>",
            x, kBottom + 18, t, by_day ? "date" : "clock", first);
        // Always a second line, empty or not, for the script that shows local time.
        put(out, "<tspan x=\"{:.1f}\" dy=\"1.15em\">{}</tspan>", x, second);
        out += "</text>";
    }
    put(out, "<path class=\"axis\" d=\"M{:.1f},{:.1f}V{:.1f}H{:.1f}\"/>", kLeft, kTop - 6, kBottom,
        kRight);
    put(out,
        "<text x=\"{:.1f}\" y=\"12\" text-anchor=\"end\">time in <tspan "
        "class=\"zone\">UTC</tspan></text>",
        kRight);
    out += "</g>";
}

std::string title_of(std::int64_t t, const std::string& words) {
    return "<title>" + utc_minute(t) + " · " + markup::escape(words) + "</title>";
}

// The points of [from, to) that a line through `value` needs at the
// drawing's resolution: in each unit-wide column of the drawing the first,
// the lowest, the highest and the last, in time order. Ten thousand runs
// become at most four points a column, drawn the same.
template <class Value>
std::vector<std::size_t> thinned(const Frame& frame, const std::vector<SeriesPoint>& points,
                                 std::size_t from, std::size_t to, Value value) {
    std::vector<std::size_t> kept;
    for (std::size_t i = from; i < to;) {
        const double column = std::floor(frame.x(points[i].t));
        std::size_t end = i, low = i, high = i;
        for (; end < to && std::floor(frame.x(points[end].t)) == column; ++end) {
            if (value(points[end]) < value(points[low])) low = end;
            if (value(points[end]) > value(points[high])) high = end;
        }
        for (std::size_t k : {i, std::min(low, high), std::max(low, high), end - 1}) {
            if (kept.empty() || kept.back() != k) kept.push_back(k);
        }
        i = end;
    }
    return kept;
}

// A polyline through points [from, to) of a series.
void draw_line(std::string& out, const Frame& frame, const std::vector<SeriesPoint>& points,
               std::size_t from, std::size_t to) {
    out += "<polyline data-segment=\"\" points=\"";
    const char* gap = "";
    for (std::size_t i :
         thinned(frame, points, from, to, [](const SeriesPoint& p) { return *p.value; })) {
        put(out, "{}{:.1f},{:.1f}", gap, frame.x(points[i].t), frame.y(*points[i].value));
        gap = " ";
    }
    out += "\"/>";
}

// The band of points [from, to): along the highs, and back along the lows.
void draw_band(std::string& out, const Frame& frame, const std::vector<SeriesPoint>& points,
               std::size_t from, std::size_t to) {
    if (to - from == 1) {  // one run: a whisker
        const SeriesPoint& p = points[from];
        put(out, "<path class=\"whisker\" d=\"M{:.1f},{:.1f}V{:.1f}\"/>", frame.x(p.t),
            frame.y(*p.high), frame.y(*p.low));
        return;
    }
    out += "<path class=\"band\" d=\"";
    const char* step = "M";
    for (std::size_t i :
         thinned(frame, points, from, to, [](const SeriesPoint& p) { return *p.high; })) {
        put(out, "{}{:.1f},{:.1f}", step, frame.x(points[i].t), frame.y(*points[i].high));
        step = "L";
    }
    const auto lows = thinned(frame, points, from, to, [](const SeriesPoint& p) { return *p.low; });
    for (auto i = lows.rbegin(); i != lows.rend(); ++i) {
        put(out, "L{:.1f},{:.1f}", frame.x(points[*i].t), frame.y(*points[*i].low));
    }
    out += "Z\"/>";
}

// Calls draw(from, to) for each run of consecutive points that `has`.
template <class Has, class Draw>
std::size_t for_each_stretch(const std::vector<SeriesPoint>& points, Has has, Draw draw) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < points.size();) {
        if (!has(points[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < points.size() && has(points[end])) ++end;
        draw(i, end);
        ++count;
        i = end;
    }
    return count;
}

void draw_series(std::string& out, const Frame& frame, const Series& series) {
    const auto& points = series.points;
    const auto has_value = [](const SeriesPoint& p) { return p.value.has_value(); };
    const auto has_band = [](const SeriesPoint& p) { return p.value && p.low && p.high; };
    const auto values =
        static_cast<std::size_t>(std::count_if(points.begin(), points.end(), has_value));
    std::string body;
    for_each_stretch(points, has_band, [&](std::size_t from, std::size_t to) {
        draw_band(body, frame, points, from, to);
    });
    const bool every_point = values <= kMaxTitledPoints;
    const std::size_t segments =
        for_each_stretch(points, has_value, [&](std::size_t from, std::size_t to) {
            if (to - from > 1) draw_line(body, frame, points, from, to);
            if (to - from == 1 && !every_point) {
                put(body, "<circle class=\"dot\" cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"2\"/>",
                    frame.x(points[from].t), frame.y(*points[from].value));
            }
        });
    // The points that carry a tooltip: all of them, or every n-th.
    const std::size_t every = every_point ? 1 : (values + kMaxTitledPoints - 1) / kMaxTitledPoints;
    std::size_t seen = 0;
    for (const SeriesPoint& p : points) {
        if (!p.value || seen++ % every != 0) continue;
        put(body,
            "<circle class=\"{}\" cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"{}\" data-run=\"{}\" "
            "data-t=\"{}\">{}</circle>",
            every_point ? "point" : "tip", frame.x(p.t), frame.y(*p.value), every_point ? 2.5 : 4,
            p.run_id, p.t, title_of(p.t, series.describe(p)));
    }
    put(out, "<g class=\"series s-{}\" data-series=\"{}\" data-points=\"{}\" data-segments=\"{}\">",
        series.key, series.key, values, segments);
    out += body;
    out += "</g>";
}

void draw_marks(std::string& out, const Frame& frame, const std::vector<Mark>& marks,
                const char* kind) {
    if (marks.empty()) return;
    put(out, "<g class=\"marks {}\" data-marks=\"{}\" data-count=\"{}\">", kind, kind,
        marks.size());
    const auto triangle = [&](const Mark& m) {
        return fmt::format("M{:.1f},{:.1f}l-4.5,8h9z", frame.x(m.t), kBottom);
    };
    if (marks.size() <= kMaxTitledMarks) {
        for (const Mark& m : marks) {
            // A faint rule across the plot where the few there are happened.
            if (marks.size() <= kMaxRules) {
                put(out, "<path class=\"rule\" d=\"M{:.1f},{:.1f}V{:.1f}\"/>", frame.x(m.t), kTop,
                    kBottom);
            }
            put(out, "<path class=\"mark\" d=\"{}\" data-run=\"{}\" data-t=\"{}\">{}</path>",
                triangle(m), m.run_id, m.t, title_of(m.t, m.text));
        }
    } else {
        out += "<path class=\"mark\" d=\"";
        for (const Mark& m : marks) out += triangle(m);
        out += "\"/>";
        const std::size_t every = (marks.size() + kMaxTitledMarks - 1) / kMaxTitledMarks;
        for (std::size_t i = 0; i < marks.size(); i += every) {
            put(out, "<path class=\"tip\" d=\"{}\" data-t=\"{}\">{}</path>", triangle(marks[i]),
                marks[i].t, title_of(marks[i].t, marks[i].text));
        }
    }
    out += "</g>";
}

void legend(std::string& out, const Chart& chart) {
    out += "<span class=\"legend\">";
    for (const Series& s : chart.series) {
        put(out, "<span class=\"key s-{}\"><i class=\"swatch line\"></i>{}</span>", s.key,
            markup::escape(s.label));
        if (!s.band_label.empty()) {
            put(out, "<span class=\"key s-{}\"><i class=\"swatch area\"></i>{}</span>", s.key,
                markup::escape(s.band_label));
        }
    }
    if (!chart.failed.empty()) {
        out += "<span class=\"key failed\"><i class=\"swatch mark\"></i>failed run</span>";
    }
    if (!chart.stopped.empty()) {
        out += "<span class=\"key stopped\"><i class=\"swatch mark\"></i>stopped run</span>";
    }
    out += "</span>";
}

}  // namespace

std::string svg_chart(const Chart& chart) {
    std::int64_t t_from = chart.t_from, t_to = chart.t_to;
    if (t_to - t_from < 2 * kMinute) {  // one run, or a few at once
        t_from -= 30 * kMinute;
        t_to += 30 * kMinute;
    }
    const ValueAxis axis = value_axis(chart);
    const Frame frame(t_from, t_to, axis.max);
    std::string out;
    put(out, "<figure class=\"chart\" data-chart=\"{}\"><figcaption><b>{}</b> ", chart.key,
        markup::escape(chart.title));
    legend(out, chart);
    put(out,
        "</figcaption><svg viewBox=\"0 0 {:g} {:g}\" role=\"img\" aria-label=\"{}\" "
        "xmlns=\"http://www.w3.org/2000/svg\">",
        kWidth, kHeight, markup::escape(chart.title));
    draw_axes(out, chart.unit, t_from, t_to, frame, axis);
    for (const Series& s : chart.series) draw_series(out, frame, s);
    draw_marks(out, frame, chart.stopped, "stopped");
    draw_marks(out, frame, chart.failed, "failed");
    out += "</svg></figure>\n";
    return out;
}

}  // namespace linkrate_cli::chart
