// The run history's reading side, without a store: --since, the summaries'
// periods, percentiles and changes, and the three forms the history is
// printed in; and what a run's row keeps of its loaded latency.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "args/since.h"
#include "history/csv.h"
#include "history/json.h"
#include "history/table.h"
#include "measure/record.h"
#include "store/summaries.h"
#include "text_lines.h"

namespace linkrate_cli {
namespace {

using linkrate::test::lines_of;
using store::Period;
using store::RunRow;

// 2026-01-05 was a Monday.
constexpr std::int64_t kMonday = 1767571200;
constexpr std::int64_t kDay = 86400;

RunRow run_at(std::int64_t unix_time, const std::string& target, const std::string& outcome,
              std::optional<double> download) {
    RunRow row;
    row.unix_time = unix_time;
    row.time = "2026-01-05T00:00:00Z";
    row.kind = "lan";
    row.target = target;
    row.outcome = outcome;
    row.download_mbps = download;
    row.program_version = "2.0.0";
    return row;
}

// The columns a line takes: one per UTF-8 character.
std::size_t columns(const std::string& line) {
    std::size_t n = 0;
    for (char c : line) n += (c & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

TEST(HistorySince, TakesANumberAndAUnit) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> seconds;
    } cases[] = {
        {"90s", 90},
        {"15m", 900},
        {"12h", 43200},
        {"7d", 604800},
        {"2w", 1209600},
        {"007d", 604800},
        {"999999999w", 999999999LL * 604800},
        {"0d", std::nullopt},
        {"7", std::nullopt},
        {"d", std::nullopt},
        {"", std::nullopt},
        {"7D", std::nullopt},
        {"7y", std::nullopt},
        {"-7d", std::nullopt},
        {"+7d", std::nullopt},
        {"7 d", std::nullopt},
        {"1.5d", std::nullopt},
        {"7dd", std::nullopt},
        {"1000000000s", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_since(c.text), c.seconds) << "'" << c.text << "'";
}

TEST(HistorySummaries, PeriodsAreUtcDaysAndWeeksFromMonday) {
    EXPECT_EQ(store::period_start(kMonday + 3 * kDay + 5, Period::day), kMonday + 3 * kDay);
    EXPECT_EQ(store::period_start(kMonday + 6 * kDay + kDay - 1, Period::week), kMonday);
    EXPECT_EQ(store::period_start(kMonday + 7 * kDay, Period::week), kMonday + 7 * kDay);
    EXPECT_EQ(store::period_start(kMonday - 1, Period::week), kMonday - 7 * kDay);
    EXPECT_EQ(store::day_of(kMonday), "2026-01-05");
    EXPECT_EQ(store::day_of(0), "1970-01-01");
    EXPECT_EQ(store::period_start(-1, Period::day), -kDay);
}

// Two days of one target: the percentiles over the ok runs' measured values
// only, the counts over every run, and the median's change in %.
TEST(HistorySummaries, PercentilesOverOkRunsAndTheChangeOfTheMedian) {
    std::vector<RunRow> runs;
    for (int i = 1; i <= 10; ++i) runs.push_back(run_at(kMonday + i, "a", "ok", 10.0 * i));
    runs.push_back(run_at(kMonday + 20, "a", "failed", std::nullopt));
    runs.push_back(run_at(kMonday + 21, "a", "stopped", 5000.0));   // a rate so far: left out
    runs.push_back(run_at(kMonday + 22, "a", "ok", std::nullopt));  // ok, but not measured
    runs.push_back(run_at(kMonday + kDay, "a", "ok", 66.0));
    runs.push_back(run_at(kMonday + kDay + 1, "a", "ok", 44.0));
    // A day with a gap before it, and another target on the first day.
    runs.push_back(run_at(kMonday + 3 * kDay, "a", "ok", 50.0));
    runs.push_back(run_at(kMonday + 5, "b", "ok", 1.0));

    const std::vector<store::Summary> days = store::summarize_runs(runs, Period::day);
    ASSERT_EQ(days.size(), 4u);
    const auto download = [](const store::Summary& s) { return s.figures[2]; };
    ASSERT_STREQ(store::summarized_figures()[2].name, "download_mbps");

    const store::Summary& first = days[0];
    EXPECT_EQ(first.target, "a");
    EXPECT_EQ(first.start, kMonday);
    EXPECT_EQ(first.runs, 13);
    EXPECT_EQ(first.ok, 11);
    EXPECT_EQ(first.failed, 1);
    EXPECT_EQ(first.stopped, 1);
    EXPECT_EQ(download(first).samples, 10);
    EXPECT_EQ(download(first).median, 55.0);
    EXPECT_EQ(download(first).p10, 10.0);
    EXPECT_EQ(download(first).p90, 90.0);
    EXPECT_FALSE(download(first).change_pct) << "no period before";
    EXPECT_FALSE(first.figures[0].median) << "no ping measured";

    EXPECT_EQ(days[1].target, "b");
    EXPECT_EQ(days[2].start, kMonday + kDay);
    EXPECT_EQ(download(days[2]).median, 55.0);
    EXPECT_DOUBLE_EQ(*download(days[2]).change_pct, 0.0);
    EXPECT_EQ(days[3].start, kMonday + 3 * kDay);
    EXPECT_FALSE(download(days[3]).change_pct) << "the day before had no run";

    const std::vector<store::Summary> weeks = store::summarize_runs(runs, Period::week);
    ASSERT_EQ(weeks.size(), 2u);
    EXPECT_EQ(weeks[0].runs, 16);
    EXPECT_EQ(download(weeks[0]).samples, 13);

    // Week over week: the median from 50 to 60 is +20 %.
    std::vector<RunRow> two_weeks = {run_at(kMonday, "a", "ok", 50.0),
                                     run_at(kMonday + 7 * kDay, "a", "ok", 60.0)};
    EXPECT_DOUBLE_EQ(*download(store::summarize_runs(two_weeks, Period::week)[1]).change_pct, 20.0);
}

// The table never reaches the 80th column, whatever the target's length or
// letters and the figures' size; "-" stands for what was not measured.
TEST(HistoryTable, FitsEightyColumns) {
    const std::string long_target =
        "http://speed-test.example.net:8080/a/rather/long/base/path/that/goes/on/and/on";
    std::vector<RunRow> runs = {
        run_at(kMonday, "127.0.0.1:7878", "ok", 941.5),
        run_at(kMonday, long_target, "stopped", std::nullopt),
        run_at(kMonday, "http://ünïcödé.example/ßpeed/ţest/ŵith/möre", "ok", 123456789012.0)};
    runs[0].ping_ms = 0.243;
    runs[2].ping_ms = -987654321.0;
    const std::string table = runs_table(runs);
    for (const std::string& line : lines_of(table)) {
        EXPECT_LE(columns(line), kHistoryWidth) << line;
        EXPECT_EQ(line.find_last_not_of(' '), line.size() - 1) << "no trailing space: " << line;
    }
    const std::vector<std::string> lines = lines_of(table);
    ASSERT_EQ(lines.size(), 5u) << table;
    EXPECT_EQ(lines[2].substr(0, 16), "2026-01-05 00:00");
    EXPECT_NE(lines[2].find("  0.243   941.5"), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find("http://speed-test.example...  stopped"), std::string::npos)
        << lines[3];
    EXPECT_NE(lines[3].find("stopped       -       -       -"), std::string::npos) << lines[3];
    EXPECT_NE(lines[4].find(" -1e+09   1e+11"), std::string::npos) << lines[4];

    for (auto& run : runs) run.kind = "internet";
    for (Period by : {Period::day, Period::week}) {
        for (const std::string& line : lines_of(summaries_table(summarize_runs(runs, by), by))) {
            EXPECT_LE(columns(line), kHistoryWidth) << line;
        }
    }
    EXPECT_EQ(runs_table({}), "No runs recorded.\n");
    EXPECT_EQ(summaries_table({}, Period::day), "No runs recorded.\n");
}

// JSON: one object with its version, null where nothing was measured and an
// empty array for no runs; CSV: a header, then a line each, empty fields.
TEST(HistoryForms, NullInJsonAndEmptyFieldsInCsv) {
    RunRow failed = run_at(kMonday, "a,\"b\"", "failed", std::nullopt);
    failed.id = 7;
    failed.errors = {"download from a: nothing received", "upload to a: nothing delivered"};
    const auto doc = nlohmann::json::parse(runs_json({failed}));
    EXPECT_EQ(doc["version"], 1);
    ASSERT_EQ(doc["runs"].size(), 1u);
    const auto& run = doc["runs"][0];
    EXPECT_EQ(run["id"], 7);
    EXPECT_EQ(run["target"], "a,\"b\"");
    for (const char* key : {"download_mbps", "ping_ms", "loaded_down_ms", "server", "cause"}) {
        EXPECT_TRUE(run.at(key).is_null()) << key;
    }
    EXPECT_EQ(run["errors"].size(), 2u);
    EXPECT_EQ(runs_json({}), "{\"version\":1,\"runs\":[]}\n");
    const auto none = nlohmann::json::parse(summaries_json({}, Period::week));
    EXPECT_EQ(none["by"], "week");
    EXPECT_TRUE(none["summaries"].is_array() && none["summaries"].empty());

    const std::vector<std::string> csv = lines_of(runs_csv({failed}));
    ASSERT_EQ(csv.size(), 2u);
    EXPECT_EQ(csv[0].substr(0, 25), "id,time,unix_time,kind,ta");
    EXPECT_NE(csv[1].find(",lan,\"a,\"\"b\"\"\",,failed,,,,,,"), std::string::npos) << csv[1];
    EXPECT_NE(csv[1].find("nothing received; upload"), std::string::npos) << csv[1];
    EXPECT_EQ(lines_of(summaries_csv({})).size(), 1u);
}

// The loaded latency of a run's row: nothing for a direction without a
// probe, counts without figures when no probe was answered.
TEST(HistoryRow, KeepsTheLoadedLatencyThatWasMeasured) {
    FinishedRun run;
    run.outcome.verdict = Verdict::ok;
    run.loaded.probed = true;
    std::vector<double> answered = {3, 1, 2, 4, 5};
    run.loaded.down = summarize(answered, 1);
    std::vector<double> none;
    run.loaded.up = summarize(none, 3);
    const RunRow row = run_row(run, "lan", "demo", "2.0.0");
    EXPECT_EQ(row.down.probes, 6);
    EXPECT_EQ(row.down.lost, 1);
    EXPECT_EQ(row.down.p10_ms, 1.0);
    EXPECT_EQ(row.down.median_ms, 3.0);
    EXPECT_EQ(row.down.p90_ms, 5.0);
    EXPECT_EQ(row.up.probes, 3);
    EXPECT_EQ(row.up.lost, 3);
    EXPECT_FALSE(row.up.median_ms || row.up.p10_ms || row.up.p90_ms);

    run.loaded.up = summarize(none, 0);
    EXPECT_FALSE(run_row(run, "lan", "demo", "2.0.0").up.probes) << "no probe: nothing";
    run.loaded.probed = false;
    EXPECT_FALSE(run_row(run, "lan", "demo", "2.0.0").down.probes) << "not probed: nothing";
}

}  // namespace
}  // namespace linkrate_cli
