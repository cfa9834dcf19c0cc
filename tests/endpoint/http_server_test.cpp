// The endpoint over HTTP on loopback: its routes, methods and types, /probe's
// query and deadline header, and a start on a port that is taken.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "http_client.h"
#include "monitor/endpoint/metrics_text.h"
#include "monitor/endpoint/monitor_endpoint.h"
#include "test_support.h"

namespace linkrate_cli::endpoint {
namespace {

using linkrate::test::http_request;

MonitorSnapshot one_target() {
    store::RunRow row;
    row.kind = "lan";
    row.target = "192.0.2.10";
    row.outcome = "ok";
    row.unix_time = 1767571200;
    row.ping_ms = 2;
    return {{{"lan", "192.0.2.10", row, 1, 0}}};
}

struct Served {
    std::unique_ptr<MonitorEndpoint> endpoint;
    std::string base;  // http://127.0.0.1:PORT
    std::atomic<int> runs{0};
};

// Starts the endpoint on a free loopback port; another test may take the
// port between the probe and the bind, so a start that fails is retried.
void serve(Served& served, PageSource page = {}) {
    for (int attempt = 0; attempt < 20 && !served.endpoint; ++attempt) {
        ListenAddress address;
        address.port = linkrate::test::free_port();
        std::string error;
        served.endpoint = start_monitor_endpoint(
            address, [] { return one_target(); },
            [&served](const std::string& kind, const std::string& target) {
                ++served.runs;
                store::RunRow row;
                row.kind = kind;
                row.target = target;
                row.outcome = "ok";
                row.download_mbps = 8;
                return RunnerAnswer{false, row, {}};
            },
            page, error);
        served.base = "http://" + address.text();
    }
    ASSERT_TRUE(served.endpoint);
}

TEST(HttpEndpoint, MetricsPage) {
    Served s;
    serve(s);
    const auto reply = http_request(s.base + "/metrics");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.content_type, kMetricsContentType);
    EXPECT_EQ(reply.body, render_metrics(one_target()));
}

TEST(HttpEndpoint, UnknownPathsOtherMethodsAndTheUnsetPage) {
    Served s;
    serve(s);
    const struct {
        const char* path;
        const char* method;
        long status;
    } cases[] = {
        {"/", "GET", 404},         {"/nothing", "GET", 404}, {"/metrics/", "GET", 404},
        {"/metrics", "POST", 405}, {"/probe", "PUT", 405},   {"/metrics", "DELETE", 405},
        {"/metrics", "HEAD", 405},
    };
    for (const auto& c : cases) {
        const auto reply = http_request(s.base + c.path, {}, c.method);
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.path;
        if (c.status == 405) {
            EXPECT_EQ(reply.allow, "GET") << c.method << " " << c.path;
        }
    }
    EXPECT_EQ(s.runs, 0);
}

TEST(HttpEndpoint, PageWhenTheMonitorGivesOne) {
    Served s;
    serve(s, [] { return std::string("<!doctype html><title>monitor</title>"); });
    const auto reply = http_request(s.base + "/");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.content_type, "text/html; charset=utf-8");
    EXPECT_EQ(reply.body, "<!doctype html><title>monitor</title>");
}

TEST(HttpEndpoint, ProbeQueryAndDeadline) {
    Served s;
    serve(s);
    const struct {
        std::string query;
        std::vector<std::string> headers;
        long status;
        std::string body_has;
    } cases[] = {
        {"kind=lan&target=h%20%22x%22",
         {},
         200,
         "linkrate_download_bytes_per_second{kind=\"lan\",target=\"h \\\"x\\\"\"} 1000000"},
        {"target=h", {}, 400, "kind must be lan or internet"},
        {"kind=lan", {}, 400, "target is missing"},
        {"kind=lan&target", {}, 400, "target is missing"},
        {"kind=lan&target=a%00b", {}, 400, "without control characters"},
        // The internet estimate (9 s) does not fit 2 s: no run, nothing cached.
        {"kind=internet&target=h",
         {"X-Prometheus-Scrape-Timeout-Seconds: 2"},
         503,
         "more than the scrape's deadline allows"},
    };
    for (const auto& c : cases) {
        const auto reply = http_request(s.base + "/probe?" + c.query, c.headers);
        EXPECT_EQ(reply.status, c.status) << c.query;
        EXPECT_NE(reply.body.find(c.body_has), std::string::npos) << c.query << ": " << reply.body;
    }
    EXPECT_EQ(s.runs, 1);
}

TEST(HttpEndpoint, PortTakenIsToldWithAddressAndReason) {
    Served s;
    serve(s);
    ListenAddress taken;
    taken.port = std::stoi(s.base.substr(s.base.rfind(':') + 1));
    std::string error;
    EXPECT_FALSE(start_monitor_endpoint(
        taken, [] { return MonitorSnapshot{}; }, {}, {}, error));
    EXPECT_EQ(error, "cannot listen on " + taken.text() + ": address already in use");
    // The endpoint that holds the port goes on serving.
    EXPECT_EQ(http_request(s.base + "/metrics").status, 200);
}

TEST(HttpEndpoint, ServesOnIpv6Loopback) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        std::string error;
        auto address =
            parse_listen_address("[::1]:" + std::to_string(linkrate::test::free_port()), error);
        ASSERT_TRUE(address) << error;
        auto endpoint = start_monitor_endpoint(
            *address, [] { return one_target(); }, {}, {}, error);
        if (!endpoint) {
            if (error.find("in use") != std::string::npos) continue;
            GTEST_SKIP() << "no IPv6 loopback here: " << error;
        }
        EXPECT_EQ(http_request("http://" + address->text() + "/metrics").status, 200);
        return;
    }
    FAIL() << "no free port on ::1";
}

}  // namespace
}  // namespace linkrate_cli::endpoint
