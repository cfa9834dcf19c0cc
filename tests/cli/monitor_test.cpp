// The parts of `monitor` that need no network: its schedule, its alert
// counts, its command line and minimums, and the machine-wide test lock.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "command_line.h"
#include "lock_folder.h"
#include "monitor/alert_rule.h"
#include "monitor/alerts.h"
#include "monitor/monitor_options.h"
#include "monitor/schedule.h"
#include "system/system.h"

namespace linkrate_cli {
namespace {

using namespace std::chrono_literals;
using Clock = Schedule::Clock;

// --- The schedule -----------------------------------------------------------------

// Random numbers in turn, from a list.
Schedule::Random numbers(std::vector<double> values) {
    auto at = std::make_shared<std::size_t>(0);
    return [values, at] { return values[(*at)++ % values.size()]; };
}

TEST(Schedule, EachRoundStartsInItsSlotPutOffByUpToATenth) {
    const Clock::time_point origin{1000h};
    Schedule schedule(60s, origin, numbers({0.0, 0.5, 0.999}));
    // A round that took 5 s: the next one in the next slot, spread.
    EXPECT_EQ(schedule.next(origin + 5s), origin + 60s);
    EXPECT_EQ(schedule.next(origin + 65s), origin + 120s + 3s);
    const Clock::time_point third = schedule.next(origin + 125s);
    EXPECT_GT(third, origin + 180s + 5900ms);
    EXPECT_LT(third, origin + 180s + 6s);
    EXPECT_EQ(schedule.round(), 3);
}

TEST(Schedule, AnOverrunStartsAtOnceAndSkipsTheSlotsItMissed) {
    const Clock::time_point origin{1000h};
    Schedule schedule(10s, origin, numbers({0.5}));
    // Ended inside slot 3, past its spread start: at once, as round 3.
    EXPECT_EQ(schedule.next(origin + 36s), origin + 36s);
    EXPECT_EQ(schedule.round(), 3);
    // Ended early in slot 3 again: round 4 is next, not a second round 3.
    EXPECT_EQ(schedule.next(origin + 38s), origin + 40s + 500ms);
    // Ended in slot 6 before its spread start: waits for it.
    EXPECT_EQ(schedule.next(origin + 60s + 100ms), origin + 60s + 500ms);
    EXPECT_EQ(schedule.round(), 6);
}

TEST(Schedule, TheSystemsNumbersStayInTheirRange) {
    Schedule::Random random = system_random();
    for (int i = 0; i < 1000; ++i) {
        const double value = random();
        ASSERT_GE(value, 0.0);
        ASSERT_LT(value, 1.0);
    }
}

// --- Alert rules ------------------------------------------------------------------

TEST(AlertRule, ParsesTheFormsAndRefusesTheRest) {
    struct Case {
        const char* text;
        bool ok;
        AlertFigure figure;
        AlertOp op;
        double threshold;
        const char* normalised;
    };
    const Case cases[] = {
        {"download<100", true, AlertFigure::download, AlertOp::less, 100, "download<100"},
        {" upload <= 5.5 ", true, AlertFigure::upload, AlertOp::less_equal, 5.5, "upload<=5.5"},
        {"ping>50", true, AlertFigure::ping, AlertOp::greater, 50, "ping>50"},
        {"jitter>=0.5", true, AlertFigure::jitter, AlertOp::greater_equal, 0.5, "jitter>=0.5"},
        {"loaded_down>200", true, AlertFigure::loaded_down, AlertOp::greater, 200,
         "loaded_down>200"},
        {"loaded_up<=-1", true, AlertFigure::loaded_up, AlertOp::less_equal, -1, "loaded_up<=-1"},
        {"", false, {}, {}, 0, ""},
        {"download", false, {}, {}, 0, ""},
        {"download<", false, {}, {}, 0, ""},
        {"download=100", false, {}, {}, 0, ""},
        {"download<<100", false, {}, {}, 0, ""},
        {"download<1e3", false, {}, {}, 0, ""},
        {"download<nan", false, {}, {}, 0, ""},
        {"download<1.2.3", false, {}, {}, 0, ""},
        {"speed<100", false, {}, {}, 0, ""},
        {"down<100", false, {}, {}, 0, ""},
        {"download<100 Mbit/s", false, {}, {}, 0, ""},
    };
    for (const Case& c : cases) {
        const auto rule = parse_alert_rule(c.text);
        ASSERT_EQ(rule.has_value(), c.ok) << c.text;
        if (!rule) continue;
        EXPECT_EQ(rule->figure, c.figure) << c.text;
        EXPECT_EQ(rule->op, c.op) << c.text;
        EXPECT_DOUBLE_EQ(rule->threshold, c.threshold) << c.text;
        EXPECT_EQ(rule->text, c.normalised) << c.text;
    }
}

TEST(AlertRule, ComparesOnTheNamedSideOnly) {
    const AlertRule less = *parse_alert_rule("download<100");
    const AlertRule at_most = *parse_alert_rule("download<=100");
    EXPECT_TRUE(breaches(less, 99.9));
    EXPECT_FALSE(breaches(less, 100));
    EXPECT_TRUE(breaches(at_most, 100));
    EXPECT_FALSE(breaches(at_most, 100.1));
}

// --- Alerts -----------------------------------------------------------------------

store::RunRow run_of(char what, const std::string& target = "10.0.0.2") {
    store::RunRow row;
    row.kind = "lan";
    row.target = target;
    row.time = "2026-01-02T03:04:05Z";
    // g: good (200 Mbit/s), b: bad (50), f: failed, s: stopped, n: ok, not measured
    row.outcome = what == 'f' ? "failed" : what == 's' ? "stopped" : "ok";
    if (what == 'g') row.download_mbps = 200;
    if (what == 'b') row.download_mbps = 50;
    return row;
}

// The events of a run sequence as letters: A an alert, R a recovery, . none.
std::string events_of(const std::string& runs, int after) {
    Alerts alerts({*parse_alert_rule("download<100")}, after);
    std::string seen;
    for (const char run : runs) {
        const auto events = alerts.observe(run_of(run));
        seen += events.empty() ? '.' : events.front().recovered ? 'R' : 'A';
    }
    return seen;
}

TEST(Alerts, FireOnceAfterNInARowAndRecoverAfterNGood) {
    struct Case {
        const char* runs;
        int after;
        const char* events;
    };
    const Case cases[] = {
        {"bbbbbb", 3, "..A..."},        // once, not again while it lasts
        {"bbgbbgbb", 3, "........"},    // never three in a row
        {"bbbgggg", 3, "..A..R."},      // recovery after three good
        {"bbbggbggg", 3, "..A.....R"},  // a bad run while alerting starts the count again
        {"fff", 3, "..A"},              // a failed run breaches
        {"bfsb", 3, "...A"},            // a stopped run counts for nothing
        {"bbnnb", 3, "....A"},          // nor does a figure not measured
        {"bbbgsgg", 3, "..A...R"},      // not even while recovering
        {"bgbg", 1, "ARAR"},
        {"bbbbgggbbb", 2, ".A...R..A."},
    };
    for (const Case& c : cases) EXPECT_EQ(events_of(c.runs, c.after), c.events) << c.runs;
}

TEST(Alerts, KeepEachTargetAndRuleApartAndSayWhatHappened) {
    Alerts alerts({*parse_alert_rule("download<100"), *parse_alert_rule("ping>=20")}, 2);
    store::RunRow slow = run_of('b', "a");
    slow.ping_ms = 25;
    EXPECT_TRUE(alerts.observe(slow).empty());
    EXPECT_TRUE(alerts.observe(run_of('b', "b")).empty());
    const auto both = alerts.observe(slow);
    ASSERT_EQ(both.size(), 2U);
    EXPECT_EQ(Alerts::describe(both[0]), "alert: lan a download 50.0 < 100 Mbit/s for 2 runs");
    EXPECT_EQ(Alerts::describe(both[1]), "alert: lan a ping 25.0 >= 20 ms for 2 runs");
    EXPECT_EQ(both[1].rule->text, "ping>=20");

    // b's first run measured no ping: its failures alone count for the ping.
    const auto failed = alerts.observe(run_of('f', "b"));
    ASSERT_EQ(failed.size(), 1U);
    EXPECT_FALSE(failed[0].value);
    EXPECT_EQ(failed[0].outcome, "failed");
    EXPECT_EQ(failed[0].rule->text, "download<100");
    const auto again = alerts.observe(run_of('f', "b"));
    ASSERT_EQ(again.size(), 1U);
    EXPECT_EQ(Alerts::describe(again[0]), "alert: lan b ping (the run failed) >= 20 ms for 2 runs");

    alerts.observe(run_of('g', "a"));
    const auto back = alerts.observe(run_of('g', "a"));
    ASSERT_EQ(back.size(), 1U);  // the ping was not measured: still alerting
    EXPECT_TRUE(back[0].recovered);
    EXPECT_EQ(Alerts::describe(back[0]),
              "recovered: lan a download 200.0 Mbit/s, no longer download<100, for 2 runs");
}

// --- The command line and the minimums --------------------------------------------

Parsed parse(std::vector<std::string> args) {
    args.insert(args.begin(), "linkrate");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    return parse_command_line(static_cast<int>(args.size()), argv.data(), "test");
}

TEST(MonitorOptions, TheShortestPeriodFollowsTheTargets) {
    struct Case {
        std::vector<std::string> args;
        std::int64_t minimum;
    };
    const Case cases[] = {
        {{"--lan", "127.0.0.1"}, 1},
        {{"--lan", "127.8.9.10:9000", "--lan", "localhost"}, 1},
        {{"--internet", "http://[::1]:8080/x", "--lan", "198.19.255.1"}, 1},
        {{"--internet", "https://user@LOCALHOST:443"}, 1},
        {{"--lan", "198.20.0.1"}, 10},
        {{"--lan", "127.0.0.1", "--lan", "192.168.1.2"}, 10},
        {{"--internet", "http://127.0.0.1.example.net/"}, 300},
        {{"--lan", "10.0.0.1", "--internet", "http://127.0.0.1/", "--internet",
          "https://speed.example.net"},
         300},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"monitor", "--rounds", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const std::string below = std::to_string(c.minimum - 1) + "s";
        if (c.minimum > 1) {
            std::vector<std::string> too_often = args;
            too_often.insert(too_often.end(), {"--every", below});
            EXPECT_EQ(parse(too_often).status, 2) << c.args.back();
        }
        args.insert(args.end(), {"--every", std::to_string(c.minimum) + "s"});
        const Parsed parsed = parse(args);
        ASSERT_TRUE(parsed.invocation) << c.args.back();
        EXPECT_EQ(parsed.invocation->monitor.every_seconds, c.minimum);
    }
}

TEST(MonitorOptions, ReadsEveryOptionAndRefusesWhatIsWrong) {
    const Parsed parsed =
        parse({"monitor",       "--lan",   "127.0.0.1:9000", "--internet", "http://127.0.0.1:8080/",
               "--every",       "2m",      "--rounds",       "4",          "--duration",
               "300",           "--alert", "download<10",    "--alert",    "ping>5",
               "--alert-after", "2",       "--on-alert",     "true",       "--keep",
               "30d",           "--store", "/tmp/x.sqlite",  "--no-wait"});
    ASSERT_TRUE(parsed.invocation);
    const Invocation& what = *parsed.invocation;
    EXPECT_EQ(what.command, Command::monitor);
    ASSERT_EQ(what.monitor.targets.size(), 2U);
    EXPECT_EQ(what.monitor.targets[0].endpoint.port, 9000);
    EXPECT_EQ(what.monitor.targets[1].kind, "internet");
    EXPECT_EQ(what.monitor.every_seconds, 120);
    EXPECT_EQ(what.monitor.rounds, 4);
    EXPECT_EQ(what.monitor.duration_ms, 300);
    EXPECT_EQ(what.monitor.alerts.size(), 2U);
    EXPECT_EQ(what.monitor.alert_after, 2);
    EXPECT_EQ(what.monitor.keep_seconds, 30 * 86400);
    EXPECT_EQ(what.store_path, "/tmp/x.sqlite");
    EXPECT_TRUE(what.no_wait);
    EXPECT_EQ(parse({"monitor", "--lan", "127.0.0.1"}).invocation->monitor.every_seconds, 3600);
    // The targets in the order given, whatever their kind.
    const Parsed mixed = parse({"monitor", "--internet", "http://127.0.0.1/a", "--lan", "127.0.0.2",
                                "--internet=http://127.0.0.1/b", "--lan", "127.0.0.3"});
    ASSERT_TRUE(mixed.invocation);
    std::string order;
    for (const MonitorTarget& t : mixed.invocation->monitor.targets) order += t.target + " ";
    EXPECT_EQ(order, "http://127.0.0.1/a 127.0.0.2 http://127.0.0.1/b 127.0.0.3 ");

    const std::vector<std::vector<std::string>> wrong = {
        {"monitor"},
        {"monitor", "--lan", "127.0.0.1", "--every", "10"},
        {"monitor", "--lan", "127.0.0.1", "--every", "0s"},
        {"monitor", "--lan", "127.0.0.1", "--alert", "download"},
        {"monitor", "--lan", "127.0.0.1", "--alert-after", "0"},
        {"monitor", "--lan", "127.0.0.1", "--rounds", "0"},
        {"monitor", "--lan", "127.0.0.1", "--keep", "forever"},
        {"monitor", "--lan", "[::1]"},
        {"monitor", "--lan", "127.0.0.1", "127.0.0.2"},
        {"monitor", "--internet", "ftp://127.0.0.1/"},
        {"--json", "monitor", "--lan", "127.0.0.1"},
    };
    for (const auto& args : wrong) EXPECT_EQ(parse(args).status, 2) << args.back();
}

// --- The machine-wide test lock ---------------------------------------------------

class LockFile : public ::testing::Test {
protected:
    LockFolder folder_;
    const std::string& dir_ = folder_.dir();
    const std::string path_ = folder_.lock_path();
};

TEST_F(LockFile, OneHolderAtATimeAcrossProcesses) {
    const mode_t old_mask = umask(077);
    sys::MachineLock first;
    std::string error;
    ASSERT_TRUE(first.try_take(error)) << error;
    umask(old_mask);
    EXPECT_EQ(first.name(), path_);
    struct stat info {};
    ASSERT_EQ(stat(path_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666U) << "every user's tests take the same file";

    // A second holder in this process (its own open file) and one in another
    // process are both refused while the first holds it.
    sys::MachineLock second;
    EXPECT_FALSE(second.try_take(error));
    EXPECT_TRUE(error.empty()) << error;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        sys::MachineLock other;
        std::string why;
        _exit(other.try_take(why) ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process took it";

    first.release();
    EXPECT_TRUE(second.try_take(error)) << error;
    EXPECT_FALSE(first.try_take(error));
}

TEST_F(LockFile, RefusesALinkOrAFolderInItsPlace) {
    const std::string target = dir_ + "/someone-elses";
    ASSERT_EQ(symlink(target.c_str(), path_.c_str()), 0);
    sys::MachineLock lock;
    std::string error;
    EXPECT_FALSE(lock.try_take(error));
    EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(target)) << "the link was followed";

    ASSERT_EQ(unlink(path_.c_str()), 0);
    ASSERT_EQ(mkdir(path_.c_str(), 0700), 0);
    error.clear();
    EXPECT_FALSE(lock.try_take(error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace linkrate_cli
