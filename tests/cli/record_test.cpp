// --record on an internet run, through the built program against a scripted
// HTTP server on loopback: the row a complete run leaves, and the one of a
// server that refuses.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "program.h"
#include "scripted_server.h"
#include "store/store.h"
#include "test_support.h"

namespace {

using linkrate::test::RecordedRequest;
using linkrate::test::Reply;
using linkrate::test::ScriptedServer;
using linkrate_cli::store::Store;

TEST(CliRecord, InternetRunsAreRecordedWithTheirTarget) {
    std::string folder = (std::filesystem::temp_directory_path() / "linkrate-record-XXXXXX");
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    const std::string store = folder + "/history.sqlite";
    ScriptedServer http([](const RecordedRequest& r) {
        Reply reply;
        if (r.target.rfind("/garbage", 0) == 0) reply.body_bytes = 1 << 20;
        return reply;
    });
    ASSERT_TRUE(http.ok());
    const std::string refused = "http://127.0.0.1:" + std::to_string(linkrate::test::free_port());

    const auto ok = linkrate::test::run_program(
        {"internet", http.base() + "/", "--record", "--store", store, "-q"});
    EXPECT_EQ(ok.status, 0) << ok.err;
    const auto failed =
        linkrate::test::run_program({"internet", refused, "--record", "--store", store, "-q"});
    EXPECT_EQ(failed.status, 1) << failed.err;

    const auto runs = Store::open(store, Store::Access::read).runs({});
    std::filesystem::remove_all(folder);
    ASSERT_EQ(runs.size(), 2u);
    const auto& a = runs[0];
    EXPECT_EQ(a.kind, "internet");
    EXPECT_EQ(a.target, http.base() + "/") << "as given";
    EXPECT_EQ(a.outcome, "ok");
    EXPECT_TRUE(a.ping_ms && a.jitter_ms && a.download_mbps && a.upload_mbps && a.duration_ms);
    EXPECT_GT(a.down.probes.value_or(0), 0);
    EXPECT_TRUE(a.errors.empty() && !a.cause);

    const auto& b = runs[1];
    EXPECT_EQ(b.outcome, "failed");
    EXPECT_FALSE(b.ping_ms || b.jitter_ms || b.download_mbps || b.upload_mbps || b.duration_ms);
    ASSERT_EQ(b.errors.size(), 1u);
    EXPECT_EQ(b.errors[0], "latency to " + refused + ": Ping failed against server");
    EXPECT_EQ(b.cause.value_or(""), "connection refused by " + refused.substr(7));
}

}  // namespace
