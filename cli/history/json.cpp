#include "history/json.h"

#include <nlohmann/json.hpp>
#include <type_traits>

#include "base/clock.h"

namespace linkrate_cli {
namespace {

using Json = nlohmann::ordered_json;

template <class T>
Json value_of(const T& value) {
    if constexpr (std::is_same_v<T, std::vector<std::string>>) {
        return Json(value);  // an array, empty when there were no failures
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::int64_t>) {
        return value;
    } else {
        return value ? Json(*value) : Json(nullptr);
    }
}

// One line; a text that is not UTF-8 (a target typed in another encoding)
// has its bad bytes replaced rather than failing the whole output.
std::string text_of(const Json& doc) {
    return doc.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace

std::string runs_json(const std::vector<store::RunRow>& runs) {
    Json list = Json::array();
    for (const store::RunRow& run : runs) {
        Json row;
        row["id"] = run.id;
        for_each_field(run,
                       [&](const char* name, const auto& value) { row[name] = value_of(value); });
        list.push_back(std::move(row));
    }
    return text_of(Json{{"version", kHistoryJsonVersion}, {"runs", std::move(list)}});
}

std::string summaries_json(const std::vector<store::Summary>& summaries, store::Period by) {
    const auto figures = store::summarized_figures();
    Json list = Json::array();
    for (const store::Summary& s : summaries) {
        Json item;
        item["period"] = utc_date(s.start);
        item["period_start"] = utc_date(s.start) + "T00:00:00Z";
        item["kind"] = s.kind;
        item["target"] = s.target;
        item["runs"] = s.runs;
        item["ok"] = s.ok;
        item["failed"] = s.failed;
        item["stopped"] = s.stopped;
        for (std::size_t i = 0; i < figures.size(); ++i) {
            const store::FigureSummary& f = s.figures[i];
            item[figures[i].name] = Json{{"median", value_of(f.median)},
                                         {"p10", value_of(f.p10)},
                                         {"p90", value_of(f.p90)},
                                         {"samples", f.samples},
                                         {"change_pct", value_of(f.change_pct)}};
        }
        list.push_back(std::move(item));
    }
    return text_of(Json{{"version", kHistoryJsonVersion},
                        {"by", by == store::Period::day ? "day" : "week"},
                        {"summaries", std::move(list)}});
}

}  // namespace linkrate_cli
