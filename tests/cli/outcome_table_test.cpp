// Every row of the hosts' shared table of run outcomes
// (tests/vectors/outcomes.json) through the program's own judging, judge_lan
// and judge_internet: Python's and Node's tests put the same rows through
// theirs (docs/hosts.md).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame/messages.h"
#include "measure/outcome.h"
#include "measure/record.h"

namespace linkrate_cli {
namespace {

using nlohmann::json;

json read_json(const char* path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error(std::string("cannot read ") + path);
    return json::parse(in);
}

// The test a row of the program's table stands for ("" for Duration).
std::string test_of(const std::string& label) {
    if (label == "Latency" || label == "Jitter") return linkrate::kPhasePing;
    if (label == "Download") return linkrate::kPhaseDownload;
    if (label == "Upload") return linkrate::kPhaseUpload;
    return "";
}

// The outcome as the table writes it: the verdict, the tests named failed and
// the one named cut short.
json as_table_writes(const Outcome& outcome) {
    std::vector<std::string> failed;
    std::string cut_short;
    for (const Row& row : outcome.rows) {
        const std::string test = test_of(row.label);
        if (test.empty()) continue;
        if (row.state == RowState::failed &&
            std::find(failed.begin(), failed.end(), test) == failed.end()) {
            failed.push_back(test);
        }
        if (row.state == RowState::stopped && cut_short.empty()) cut_short = test;
    }
    return json{
        {"verdict", verdict_name(outcome.verdict)}, {"failed", failed}, {"cut_short", cut_short}};
}

// The program stops a run on Ctrl-C or SIGTERM only: it has no cancel() of a
// binding's.
bool applies_to_program(const json& row) {
    if (row.at("stop") == "cancel") return false;
    if (!row.contains("hosts")) return true;
    const json& hosts = row.at("hosts");
    return std::find(hosts.begin(), hosts.end(), "cli") != hosts.end();
}

Outcome judge_row(const json& row, const json& messages) {
    const std::string call = row.at("call");
    const std::string key = row.at("error");
    const std::string error = key.empty() ? "" : messages.at(key).get<std::string>();
    const std::optional<Result> record = parse_result(row.at("record").dump().c_str());
    if (!record) throw std::runtime_error("the record does not parse");
    const bool stopped = row.at("stop") != "";
    if (call == "internet") {
        InternetRun run;
        run.target = record->server;
        run.returned = row.at("returned").get<int>();
        run.record = *record;
        run.last_error = error;
        run.stopped = stopped;
        const json ticks = row.value("ticks", json::object());
        run.download_so_far = ticks.value(linkrate::kPhaseDownload, 0.0);
        run.upload_so_far = ticks.value(linkrate::kPhaseUpload, 0.0);
        return judge_internet(run);
    }
    LanRun run;
    run.test = call == "ping"       ? LanTest::ping
               : call == "download" ? LanTest::download
               : call == "upload"   ? LanTest::upload
                                    : LanTest::full;
    if (run.test == LanTest::full && call != "lan")
        throw std::runtime_error("unknown call " + call);
    run.target = "127.0.0.1:7878";
    run.duration_ms = 2000;
    run.started = true;
    run.returned = row.at("returned").get<double>();
    run.record = *record;
    run.last_error = error;
    run.stopped = stopped;
    return judge_lan(run);
}

TEST(CliOutcomeTable, EveryRowIsJudgedAsTheTableSays) {
    const json table = read_json(LINKRATE_OUTCOMES_TABLE);
    const json messages = read_json(LINKRATE_MESSAGES_JSON).at("messages");
    int judged = 0;
    for (const json& row : table.at("rows")) {
        if (!applies_to_program(row)) continue;
        SCOPED_TRACE(row.at("name").get<std::string>());
        try {
            EXPECT_EQ(as_table_writes(judge_row(row, messages)), row.at("expect"));
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
        ++judged;
    }
    // Every kind of call and stop the program makes is in the table.
    EXPECT_GE(judged, 20);
}

// A run's row in the history keeps a figure only where the program counts it
// measured: every case of the table, recorded, holds no 0 and nothing for a
// test that failed, was cut short or was never reached.
TEST(CliOutcomeTable, EveryRowRecordsOnlyWhatWasMeasured) {
    const json table = read_json(LINKRATE_OUTCOMES_TABLE);
    const json messages = read_json(LINKRATE_MESSAGES_JSON).at("messages");
    for (const json& row : table.at("rows")) {
        if (!applies_to_program(row)) continue;
        SCOPED_TRACE(row.at("name").get<std::string>());
        FinishedRun run;
        run.outcome = judge_row(row, messages);
        run.record = *parse_result(row.at("record").dump().c_str());
        const store::RunRow recorded = run_row(run, "lan", "t", "v");
        EXPECT_EQ(recorded.outcome, verdict_name(run.outcome.verdict));
        const std::pair<const char*, std::optional<double>> figures[] = {
            {"Latency", recorded.ping_ms},
            {"Jitter", recorded.jitter_ms},
            {"Download", recorded.download_mbps},
            {"Upload", recorded.upload_mbps}};
        for (const auto& [label, figure] : figures) {
            bool measured = false;
            for (const Row& r : run.outcome.rows) {
                if (r.label == label) measured = r.state == RowState::measured;
            }
            EXPECT_EQ(figure.has_value(), measured) << label;
            EXPECT_GT(figure.value_or(1.0), 0.0) << label;
        }
        EXPECT_GT(recorded.duration_ms.value_or(1), 0);
    }
}

}  // namespace
}  // namespace linkrate_cli
