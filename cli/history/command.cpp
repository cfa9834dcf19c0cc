#include "history/command.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "base/clock.h"
#include "base/exit_status.h"
#include "history/csv.h"
#include "history/html.h"
#include "history/json.h"
#include "history/table.h"
#include "output/format.h"
#include "store/store.h"
#include "store/summaries.h"
#include "system/system.h"

namespace linkrate_cli {
namespace {

Forms runs_forms(const std::vector<store::RunRow>& runs) {
    return {.table = [&] { return runs_table(runs); },
            .json = [&] { return runs_json(runs); },
            .csv = [&] { return runs_csv(runs); }};
}

// Summaries of whole periods: --since reaches back to the start of the
// period it falls in, and one period further, for the first one's change.
std::vector<store::Summary> summaries_of(const store::Store& store, store::RunQuery query,
                                         store::Period by) {
    std::optional<std::int64_t> first;
    if (query.since_unix) {
        first = store::period_start(*query.since_unix, by);
        query.since_unix = *first - store::period_seconds(by);
    }
    std::vector<store::Summary> summaries = store::summarize_runs(store.runs(query), by);
    if (first) {
        std::erase_if(summaries, [&](const store::Summary& s) { return s.start < *first; });
    }
    return summaries;
}

Forms summaries_forms(const std::vector<store::Summary>& summaries, store::Period by) {
    return {.table = [&summaries, by] { return summaries_table(summaries, by); },
            .json = [&summaries, by] { return summaries_json(summaries, by); },
            .csv = [&summaries] { return summaries_csv(summaries); }};
}

// "the last 7d, target 192.0.2.10, lan runs": the selection in the page's words.
std::string selection_words(const HistoryRequest& request) {
    std::vector<std::string> words;
    if (request.since_seconds) {
        constexpr std::pair<std::int64_t, char> units[] = {
            {7 * 86400, 'w'}, {86400, 'd'}, {3600, 'h'}, {60, 'm'}, {1, 's'}};
        const std::int64_t s = *request.since_seconds;
        std::string since;
        for (const auto& [size, name] : units) {
            if (s % size == 0) {
                since = fmt::format("the last {}{}", s / size, name);
                break;
            }
        }
        words.push_back(since);
    }
    if (request.target) words.push_back("target " + *request.target);
    if (request.kind) words.push_back(*request.kind + " runs");
    return fmt::format("{}", fmt::join(words, ", "));
}

// Writes the page to `path` ("-": stdout); false, with the reason said on
// stderr, when it could not be written whole.
bool write_page(const std::string& path, const std::string& page) {
    const bool to_stdout = path == "-";
    std::FILE* file = to_stdout ? stdout : sys::open_file(path, "wb");
    bool written = file != nullptr && std::fwrite(page.data(), 1, page.size(), file) == page.size();
    int error = written ? 0 : errno;
    if (file != nullptr && (to_stdout ? std::fflush(file) : std::fclose(file)) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written) {
        fmt::print(stderr, "linkrate: cannot write the page to {}: {}\n",
                   to_stdout ? "stdout" : "'" + path + "'",
                   error != 0 ? std::strerror(error) : "unknown error");
    }
    return written;
}

}  // namespace

int run_history(const HistoryRequest& request, const std::string& store_path,
                const OutputOptions& out) {
    std::string path = store_path;
    std::vector<store::RunRow> runs;
    std::vector<store::Summary> summaries;
    store::Period by = store::Period::day;
    try {
        if (path.empty()) path = store::default_path();
        const store::Store store = store::Store::open(path, store::Store::Access::read);
        store::RunQuery query;
        if (request.since_seconds) query.since_unix = unix_now() - *request.since_seconds;
        query.target = request.target;
        query.kind = request.kind;
        if (request.page_path) {
            const PageOptions options{unix_now(), selection_words(request), 0};
            const std::string page = history_page(store.runs(query), options);
            return write_page(*request.page_path, page) ? kExitOk : kExitFailed;
        }
        switch (request.view) {
            case HistoryView::runs:
                runs = store.runs(query);
                break;
            case HistoryView::by_day:
                summaries = summaries_of(store, query, by);
                break;
            case HistoryView::by_week:
                by = store::Period::week;
                summaries = summaries_of(store, query, by);
                break;
        }
    } catch (const store::StoreError& e) {
        fmt::print(stderr, "linkrate: cannot read the run history in {}: {}\n",
                   path.empty() ? "its default place" : path, e.what());
        return kExitStoreFailed;
    }
    // The history is what the command prints: -q leaves its table in place.
    print_result(
        format_of(out), false,
        request.view == HistoryView::runs ? runs_forms(runs) : summaries_forms(summaries, by));
    return kExitOk;
}

}  // namespace linkrate_cli
