// The /metrics page and a probe's answer as Prometheus reads them: base
// units, no figure of a failed run or one never measured, escaped labels;
// and every page of a table of snapshots passes `promtool check metrics`.
#include "monitor/endpoint/metrics_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "sample_run.h"
#include "text_lines.h"

namespace linkrate_cli::endpoint {
namespace {

using linkrate::test::lines_of;
using linkrate::test::sample_run;
using store::RunRow;

TargetState target_with(const RunRow& row, std::int64_t runs, std::int64_t failures) {
    return {row.kind, row.target, row, runs, failures};
}

bool has_line(const std::string& text, const std::string& line) {
    for (const std::string& l : lines_of(text)) {
        if (l == line) return true;
    }
    return false;
}

bool mentions(const std::string& text, const std::string& name) {
    return text.find(name) != std::string::npos;
}

TEST(MetricsText, CompleteRunInBaseUnits) {
    MonitorSnapshot snapshot{{target_with(sample_run("lan", "192.0.2.10"), 3, 1)}};
    const std::string text = render_metrics(snapshot);
    const std::string l = "{kind=\"lan\",target=\"192.0.2.10\"}";
    for (const std::string& line : std::vector<std::string>{
             "linkrate_last_run_success" + l + " 1",
             "linkrate_last_run_timestamp_seconds" + l + " 1767571200",
             "linkrate_last_run_duration_seconds" + l + " 2",
             "linkrate_ping_seconds" + l + " 0.0015",
             "linkrate_jitter_seconds" + l + " 0.00025",
             "linkrate_download_bytes_per_second" + l + " 100000000",
             "linkrate_upload_bytes_per_second" + l + " 10000000",
             "linkrate_loaded_latency_seconds{kind=\"lan\",target=\"192.0.2.10\","
             "direction=\"down\",percentile=\"10\"} 0.01",
             "linkrate_loaded_latency_seconds{kind=\"lan\",target=\"192.0.2.10\","
             "direction=\"up\",percentile=\"90\"} 0.012",
             "linkrate_runs_total" + l + " 3",
             "linkrate_failures_total" + l + " 1",
             "# TYPE linkrate_runs_total counter",
             "# TYPE linkrate_ping_seconds gauge",
         }) {
        EXPECT_TRUE(has_line(text, line)) << "missing: " << line << "\n" << text;
    }
    EXPECT_TRUE(mentions(text, "latest scheduled run")) << text;
    EXPECT_FALSE(mentions(text, "linkrate_probe_cached"));
}

TEST(MetricsText, FailedRunHasItsOutcomeButNoFigure) {
    RunRow failed = sample_run("internet", "http://192.0.2.1/");
    failed.outcome = "failed";  // the figures it kept are not to be shown
    const std::string text = render_metrics({{target_with(failed, 2, 2)}});
    const std::string l = "{kind=\"internet\",target=\"http://192.0.2.1/\"}";
    EXPECT_TRUE(has_line(text, "linkrate_last_run_success" + l + " 0")) << text;
    EXPECT_TRUE(has_line(text, "linkrate_last_run_timestamp_seconds" + l + " 1767571200"));
    EXPECT_TRUE(has_line(text, "linkrate_failures_total" + l + " 2"));
    for (const char* figure :
         {"linkrate_ping_seconds", "linkrate_jitter_seconds", "linkrate_download_bytes_per_second",
          "linkrate_upload_bytes_per_second", "linkrate_loaded_latency_seconds"}) {
        EXPECT_FALSE(mentions(text, figure)) << figure << "\n" << text;
    }
}

TEST(MetricsText, OnlyMeasuredFiguresAndCountersBeforeAFirstRun) {
    RunRow partial;
    partial.unix_time = 1767571200;
    partial.kind = "lan";
    partial.target = "a";
    partial.outcome = "ok";
    partial.ping_ms = 0;  // measured as 0: shown
    partial.down.median_ms = 30;
    MonitorSnapshot snapshot{{target_with(partial, 1, 0), {"internet", "b", std::nullopt, 0, 0}}};
    const std::string text = render_metrics(snapshot);
    EXPECT_TRUE(has_line(text, "linkrate_ping_seconds{kind=\"lan\",target=\"a\"} 0")) << text;
    EXPECT_TRUE(has_line(text,
                         "linkrate_loaded_latency_seconds{kind=\"lan\",target=\"a\","
                         "direction=\"down\",percentile=\"50\"} 0.03"));
    for (const char* absent :
         {"linkrate_jitter_seconds", "linkrate_download_bytes_per_second",
          "linkrate_upload_bytes_per_second", "linkrate_last_run_duration_seconds",
          "percentile=\"10\"", "direction=\"up\""}) {
        EXPECT_FALSE(mentions(text, absent)) << absent << "\n" << text;
    }
    // The target with no run has its counts and nothing else.
    const std::string b = "{kind=\"internet\",target=\"b\"}";
    EXPECT_TRUE(has_line(text, "linkrate_runs_total" + b + " 0"));
    EXPECT_TRUE(has_line(text, "linkrate_failures_total" + b + " 0"));
    EXPECT_FALSE(mentions(text, "linkrate_last_run_success" + b));
}

TEST(MetricsText, LabelValuesAreEscapedAndMadeUtf8) {
    const struct {
        std::string raw, written;
    } cases[] = {
        {"plain", "plain"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"back\\slash", "back\\\\slash"},
        {"two\nlines", "two\\nlines"},
        {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
        {"bad\xFF", "bad\xEF\xBF\xBD"},
        {"cut\xE2\x82", "cut\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"overlong\xC0\xAF", "overlong\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate\xED\xA0\x80", "surrogate\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(escape_label_value(c.raw), c.written) << c.raw;
}

TEST(MetricsText, TargetNamedTwiceIsWrittenOnce) {
    // Prometheus drops a whole scrape that holds a series twice.
    const std::string text = render_metrics({{target_with(sample_run("lan", "h"), 2, 0),
                                              {"lan", "h", std::nullopt, 0, 0},
                                              target_with(sample_run("lan", "x\xFF"), 1, 0),
                                              target_with(sample_run("lan", "x\xFE"), 1, 0),
                                              {"internet", "h", std::nullopt, 0, 0}}});
    EXPECT_TRUE(has_line(text, "linkrate_runs_total{kind=\"lan\",target=\"h\"} 2")) << text;
    EXPECT_FALSE(has_line(text, "linkrate_runs_total{kind=\"lan\",target=\"h\"} 0"));
    EXPECT_TRUE(has_line(text, "linkrate_runs_total{kind=\"internet\",target=\"h\"} 0"));
    std::size_t count = 0;
    for (const std::string& line : lines_of(text)) {
        if (line.rfind("linkrate_ping_seconds{", 0) == 0) ++count;
    }
    EXPECT_EQ(count, 2u) << text;
}

TEST(MetricsText, ProbeAnswerSaysWhetherCached) {
    const std::string fresh = render_probe(sample_run("lan", "h"), false);
    EXPECT_TRUE(has_line(fresh, "linkrate_probe_cached{kind=\"lan\",target=\"h\"} 0")) << fresh;
    EXPECT_TRUE(has_line(fresh, "linkrate_ping_seconds{kind=\"lan\",target=\"h\"} 0.0015"));
    EXPECT_FALSE(mentions(fresh, "linkrate_runs_total"));
    EXPECT_FALSE(mentions(fresh, "scheduled"));
    const std::string cached = render_probe(sample_run("lan", "h"), true);
    EXPECT_TRUE(has_line(cached, "linkrate_probe_cached{kind=\"lan\",target=\"h\"} 1"));
}

// What `promtool check metrics` says of `text`; empty when it passes.
std::string promtool_complaints(const std::string& text) {
    const auto path =
        std::filesystem::temp_directory_path() /
        ("linkrate-metrics-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + std::to_string(reinterpret_cast<std::uintptr_t>(&text)) + ".txt");
    std::ofstream(path, std::ios::binary) << text;
    linkrate::test::ChildProcess promtool(
        "/bin/sh", {"-c", "exec /usr/bin/promtool check metrics < \"$0\"", path.string()});
    const int status = promtool.wait();
    std::filesystem::remove(path);
    return status == 0 ? std::string() : promtool.out() + promtool.err();
}

TEST(MetricsText, PromtoolAcceptsEveryPage) {
    if (!std::filesystem::exists("/usr/bin/promtool")) GTEST_SKIP() << "promtool is not installed";
    RunRow failed = sample_run("internet", "https://example.test/speed");
    failed.outcome = "failed";
    RunRow partial;
    partial.kind = "lan";
    partial.target = "10.0.0.1:7878";
    partial.outcome = "ok";
    partial.download_mbps = 94.2;
    partial.up.p90_ms = 80;
    const struct {
        const char* what;
        std::string text;
    } pages[] = {
        {"empty", render_metrics({})},
        {"no run yet", render_metrics({{{"lan", "h", std::nullopt, 0, 0}}})},
        {"complete", render_metrics({{target_with(sample_run("lan", "h"), 7, 0)}})},
        {"failed", render_metrics({{target_with(failed, 1, 1)}})},
        {"partly measured", render_metrics({{target_with(partial, 1, 0)}})},
        {"awkward labels",
         render_metrics({{target_with(sample_run("lan", "a \"b\" \\c\nd \xFF\xC3\xA9"), 1, 0),
                          target_with(sample_run("internet", "http://x/?q=1&r={2}"), 1, 0)}})},
        {"several targets", render_metrics({{target_with(sample_run("lan", "a"), 1, 0),
                                             target_with(failed, 4, 2),
                                             {"lan", "c", std::nullopt, 0, 0}}})},
        {"probe", render_probe(sample_run("lan", "h"), false)},
        {"cached failed probe", render_probe(failed, true)},
    };
    for (const auto& page : pages) {
        EXPECT_EQ(promtool_complaints(page.text), "") << page.what << ":\n" << page.text;
    }
}

}  // namespace
}  // namespace linkrate_cli::endpoint
