// The monitor's loop with its runs played by the test: rows recorded and
// filed, the order of a round, and a probe on demand that never waits for a
// run under way or for the machine's test lock.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lock_folder.h"
#include "monitor/monitor.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "system/system.h"

namespace linkrate_cli {
namespace {

// A folder of the test's own, with the test lock in it.
class MonitorLoop : public ::testing::Test {
protected:
    void SetUp() override {
        options_.targets = {{"lan", "127.0.0.1:7", {"127.0.0.1", 7}},
                            {"internet", "http://127.0.0.1:8/", {}}};
        options_.every_seconds = 1;
    }
    std::string store_path() const { return folder_.dir() + "/history.sqlite"; }
    store::Store open_store() const {
        return store::Store::open(store_path(), store::Store::Access::write);
    }

    LockFolder folder_;
    MonitorOptions options_;
};

// A run of the target: the internet one fails, the LAN one measures.
Turn played(const MonitorTarget& target) {
    Turn turn;
    turn.row.kind = target.kind;
    turn.row.target = target.target;
    turn.row.time = "2026-01-02T03:04:05Z";
    turn.row.unix_time = 1767323045;
    turn.row.program_version = "test";
    turn.row.outcome = target.kind == "lan" ? "ok" : "failed";
    if (target.kind == "lan") turn.row.download_mbps = 500;
    if (target.kind != "lan") turn.errors = {"refused"};
    return turn;
}

TEST_F(MonitorLoop, ARoundRunsEachTargetInTurnAndKeepsEveryRow) {
    options_.rounds = 1;
    std::vector<std::string> order;
    Monitor monitor(options_, open_store(), store_path(), false, [&](const MonitorTarget& t) {
        order.push_back(t.target);
        return played(t);
    });
    EXPECT_EQ(monitor.run(), 0);
    EXPECT_EQ(order, (std::vector<std::string>{"127.0.0.1:7", "http://127.0.0.1:8/"}));

    const auto rows = store::Store::open(store_path(), store::Store::Access::read).runs({});
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0].outcome, "ok");
    EXPECT_EQ(rows[1].outcome, "failed");
    const MonitorSnapshot state = monitor.state().snapshot();
    ASSERT_EQ(state.targets.size(), 2U);
    EXPECT_EQ(state.targets[0].runs, 1);
    EXPECT_EQ(state.targets[0].failures, 0);
    EXPECT_EQ(state.targets[1].failures, 1);
    ASSERT_TRUE(state.targets[0].last);
    EXPECT_EQ(state.targets[0].last->download_mbps, 500);
}

// A row that cannot be written (here: another program holds the store past
// the busy time-out) is said on stderr; the monitor goes on, keeps the run in
// its state and counts, and ends with status 3.
TEST_F(MonitorLoop, ARowThatCannotBeWrittenIsSaidAndTheMonitorGoesOn) {
    options_.rounds = 1;
    options_.targets.resize(1);
    Monitor monitor(options_, open_store(), store_path(), false, played);
    store::sqlite::Database other(store_path(), SQLITE_OPEN_READWRITE, 0);
    other.execute("BEGIN EXCLUSIVE");
    testing::internal::CaptureStderr();
    const int status = monitor.run();
    const std::string said = testing::internal::GetCapturedStderr();
    other.execute("ROLLBACK");
    EXPECT_EQ(status, 3);
    EXPECT_NE(said.find("linkrate: cannot record the run in " + store_path()), std::string::npos)
        << said;
    EXPECT_EQ(monitor.state().snapshot().targets[0].runs, 1);
    EXPECT_TRUE(store::Store::open(store_path(), store::Store::Access::read).runs({}).empty());
}

TEST_F(MonitorLoop, ARunOnDemandIsRefusedAtOnceWhileAnotherRuns) {
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false, release = false;
    Monitor monitor(options_, open_store(), store_path(), false, [&](const MonitorTarget& t) {
        std::unique_lock hold(mutex);
        inside = true;
        changed.notify_all();
        changed.wait(hold, [&] { return release; });
        return played(t);
    });
    EXPECT_FALSE(monitor.run_now("lan", "127.0.0.1:9")) << "not one of the targets";

    std::optional<store::RunRow> first;
    std::thread probe([&] { first = monitor.run_now("lan", "127.0.0.1:7"); });
    {
        std::unique_lock hold(mutex);
        changed.wait(hold, [&] { return inside; });
    }
    // The monitor's own run holds its flag and the machine's lock.
    EXPECT_FALSE(monitor.run_now("internet", "http://127.0.0.1:8/"));
    sys::MachineLock other;
    std::string error;
    EXPECT_FALSE(other.try_take(error)) << error;
    {
        const std::lock_guard hold(mutex);
        release = true;
    }
    changed.notify_all();
    probe.join();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->outcome, "ok");
    EXPECT_EQ(monitor.state().snapshot().targets[0].runs, 1);

    // Another test on the machine: refused at once, and nothing recorded.
    ASSERT_TRUE(other.try_take(error)) << error;
    EXPECT_FALSE(monitor.run_now("lan", "127.0.0.1:7"));
    other.release();
    EXPECT_EQ(store::Store::open(store_path(), store::Store::Access::read).runs({}).size(), 1U);
    EXPECT_TRUE(monitor.run_now("internet", "http://127.0.0.1:8/"));
}

}  // namespace
}  // namespace linkrate_cli
