// The configuration document as the capacity command reads it, and its
// report: the table's width and the JSON's keys.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "capacity/config_document.h"
#include "capacity/report.h"

namespace linkrate_cli::capacity {
namespace {

TEST(CapacityConfig, WhereTheDocumentIs) {
    EXPECT_EQ(config_url("https://h:8444"), "https://h:8444/.well-known/nq");
    EXPECT_EQ(config_url("https://h:8444/"), "https://h:8444/.well-known/nq");
    EXPECT_EQ(config_url("http://h/some/path?x=1"), "http://h/.well-known/nq");
    EXPECT_EQ(config_url("http://h:81/.well-known/nq"), "http://h:81/.well-known/nq");
}

TEST(CapacityConfig, ReadsTheThreeUrlsOrSaysWhatIsMissing) {
    const std::string good =
        R"({"version":1,"urls":{"small_download_url":"https://h/rpm/small",)"
        R"("large_download_url":"https://h/rpm/large","upload_url":"http://h/rpm/upload"}})";
    std::string error;
    const auto urls = parse_config_document(good, error);
    ASSERT_TRUE(urls.has_value()) << error;
    EXPECT_EQ(urls->large_download, "https://h/rpm/large");
    EXPECT_EQ(urls->small_download, "https://h/rpm/small");
    EXPECT_EQ(urls->upload, "http://h/rpm/upload");

    struct Case {
        const char* name;
        std::string text;
        std::string said;  // in the error
    };
    const std::vector<Case> cases = {
        {"not JSON", "<html>404</html>", "/.well-known/nq is not a JSON object"},
        {"an array", "[1,2]", "not a JSON object"},
        {"no urls", R"({"version":1})", "no \"urls\" object"},
        {"urls not an object", R"({"urls":"x"})", "no \"urls\" object"},
        {"one missing",
         R"({"urls":{"small_download_url":"http://h/s","large_download_url":"http://h/l"}})",
         "urls.upload_url"},
        {"not a string",
         R"({"urls":{"small_download_url":5,"large_download_url":"http://h/l",)"
         R"("upload_url":"http://h/u"}})",
         "urls.small_download_url"},
        // Only http and https: a document cannot point the test at a file.
        {"another scheme",
         R"({"urls":{"small_download_url":"file:///etc/passwd","large_download_url":"http://h/l",)"
         R"("upload_url":"http://h/u"}})",
         "urls.small_download_url"},
        {"all missing", R"({"urls":{}})",
         "urls.large_download_url, urls.small_download_url, urls.upload_url"},
    };
    for (const Case& c : cases) {
        error.clear();
        EXPECT_FALSE(parse_config_document(c.text, error).has_value()) << c.name;
        EXPECT_NE(error.find(c.said), std::string::npos) << c.name << ": " << error;
    }
}

CapacityResult sample_result() {
    CapacityResult result;
    result.url = "https://a-rather-long-host-name.example.net:8444/with/a/path/too";
    result.max_seconds = 20;
    result.idle_ms = 12.345;
    DirectionResult down;
    down.goodput_mbps = 9412.75;
    down.goodput_stable = down.responsiveness_stable = true;
    down.flows = 16;
    down.rpm = 1234.0;
    down.confidence = Confidence::high;
    DirectionResult up;
    up.direction = Direction::upload;
    up.goodput_mbps = 35.2;
    up.flows = 3;
    up.rpm = 99999.0;
    up.self_available = false;
    up.self_unavailable = "the upload load goes over HTTP/1.1, which cannot carry a probe";
    up.failed_connections = 2;
    up.connection_error = "Recv failure: Connection reset by peer";
    result.directions = {down, up};
    return result;
}

TEST(CapacityReport, TableFitsEightyColumnsAndNamesTheDraft) {
    const std::string table = capacity_table(sample_result());
    std::istringstream lines(table);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_LE(line.size(), 80u) << line;
    }
    EXPECT_NE(table.find(kDraft), std::string::npos);
    EXPECT_NE(table.find("9412.8"), std::string::npos) << table;
    EXPECT_NE(table.find("48.62"), std::string::npos) << "60000 / 1234 ms\n" << table;
    EXPECT_NE(table.find("upload: self probes unavailable"), std::string::npos) << table;
    EXPECT_NE(table.find("2 load connection(s) broke"), std::string::npos) << table;

    // Over HTTP/1.1 the self probes are the TCP estimate, and the table says why.
    CapacityResult plain = sample_result();
    plain.directions[0].self_kind = SelfProbes::tcp_round_trip;
    plain.directions[0].self_unavailable = "the load goes over plain HTTP/1.1 (http://)";
    const std::string plain_table = capacity_table(plain);
    EXPECT_NE(plain_table.find("download: self probes are the load connections' TCP"),
              std::string::npos)
        << plain_table;
    EXPECT_NE(plain_table.find("plain HTTP/1.1 (http://)."), std::string::npos) << plain_table;

    // A direction without an RPM shows "-" and says why.
    CapacityResult unanswered = sample_result();
    unanswered.directions[1].rpm.reset();
    unanswered.directions[1].lost_probes = 37;
    const std::string without = capacity_table(unanswered);
    EXPECT_NE(without.find("upload: no RPM: too few latency probes were answered (37 lost)"),
              std::string::npos)
        << without;
    EXPECT_EQ(without.find("upload: no RPM", without.find("upload: no RPM") + 1),
              std::string::npos);
}

TEST(CapacityReport, JsonHasUnitsInItsKeysAndNullForWhatWasNotMeasured) {
    CapacityResult result = sample_result();
    result.directions[1].rpm.reset();
    const auto json = nlohmann::json::parse(capacity_json(result));
    EXPECT_EQ(json["draft"], "draft-ietf-ippm-responsiveness-08");
    EXPECT_EQ(json["outcome"], "ok");
    EXPECT_EQ(json["mode"], "sequential");
    ASSERT_EQ(json["directions"].size(), 2u);
    const auto& down = json["directions"][0];
    EXPECT_EQ(down["direction"], "download");
    EXPECT_DOUBLE_EQ(down["goodput_mbps"].get<double>(), 9412.75);
    EXPECT_DOUBLE_EQ(down["loaded_round_trip_ms"].get<double>(), 60000.0 / 1234.0);
    EXPECT_DOUBLE_EQ(down["idle_latency_ms"].get<double>(), 12.345);
    EXPECT_EQ(down["confidence"], "high");
    EXPECT_EQ(down["self_probes_kind"], "http2_request");
    const auto& up = json["directions"][1];
    EXPECT_TRUE(up["rpm"].is_null());
    EXPECT_TRUE(up["loaded_round_trip_ms"].is_null());
    EXPECT_FALSE(up["self_probes_available"].get<bool>());
    EXPECT_TRUE(up["self_probes_kind"].is_null());
    EXPECT_EQ(up["failed_connections"], 2);

    result.directions[1].failed = true;
    EXPECT_EQ(nlohmann::json::parse(capacity_json(result))["outcome"], "failed");
    result.stopped = true;
    EXPECT_EQ(nlohmann::json::parse(capacity_json(result))["outcome"], "stopped");
}

}  // namespace
}  // namespace linkrate_cli::capacity
