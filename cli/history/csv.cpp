#include "history/csv.h"

#include <fmt/format.h>

#include <type_traits>

#include "base/clock.h"
#include "output/csv.h"

namespace linkrate_cli {
namespace {

template <class T>
std::string field_of(const T& value) {
    if constexpr (std::is_same_v<T, std::vector<std::string>>) {
        std::string joined;
        for (const std::string& line : value) joined += (joined.empty() ? "" : "; ") + line;
        return csv_field(joined);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return csv_field(value);
    } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, int>) {
        return std::to_string(value);
    } else if constexpr (std::is_same_v<T, double>) {
        return fmt::format("{}", value);  // the shortest text that reads back the same
    } else {
        return value ? field_of(*value) : std::string();
    }
}

std::string line_of(const std::vector<std::string>& fields) {
    std::string line;
    for (const std::string& field : fields) line += (line.empty() ? "" : ",") + field;
    return line + "\r\n";
}

}  // namespace

std::string runs_csv(const std::vector<store::RunRow>& runs) {
    std::vector<std::string> header{"id"};
    const store::RunRow names;
    for_each_field(names, [&](const char* name, const auto&) { header.emplace_back(name); });
    std::string out = line_of(header);
    for (const store::RunRow& run : runs) {
        std::vector<std::string> fields{std::to_string(run.id)};
        for_each_field(run,
                       [&](const char*, const auto& value) { fields.push_back(field_of(value)); });
        out += line_of(fields);
    }
    return out;
}

std::string summaries_csv(const std::vector<store::Summary>& summaries) {
    const auto figures = store::summarized_figures();
    std::vector<std::string> header{"period", "period_start", "kind",   "target",
                                    "runs",   "ok",           "failed", "stopped"};
    for (const store::Figure& f : figures) {
        for (const char* part : {"median", "p10", "p90", "change_pct"}) {
            header.push_back(fmt::format("{}_{}", f.name, part));
        }
    }
    std::string out = line_of(header);
    for (const store::Summary& s : summaries) {
        const std::string day = utc_date(s.start);
        std::vector<std::string> fields{day,
                                        day + "T00:00:00Z",
                                        field_of(s.kind),
                                        field_of(s.target),
                                        field_of(s.runs),
                                        field_of(s.ok),
                                        field_of(s.failed),
                                        field_of(s.stopped)};
        for (const store::FigureSummary& f : s.figures) {
            for (const auto* value : {&f.median, &f.p10, &f.p90, &f.change_pct}) {
                fields.push_back(field_of(*value));
            }
        }
        out += line_of(fields);
    }
    return out;
}

}  // namespace linkrate_cli
