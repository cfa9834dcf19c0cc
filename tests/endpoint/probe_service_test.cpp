// /probe's rules with a stand-in runner and clock: one run shared by
// concurrent probes, the minimum interval, the scrape's deadline, a busy
// machine, and bad requests. Threads meet through promises and latches,
// never through time.
#include "monitor/endpoint/probe_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace linkrate_cli::endpoint {
namespace {

using namespace std::chrono_literals;

// A clock that moves only when the test moves it.
class FakeClock {
public:
    ProbeClock function() {
        return [this] { return std::chrono::steady_clock::time_point(now_ms_.load() * 1ms); };
    }
    void advance(std::chrono::milliseconds by) { now_ms_ += by.count(); }

private:
    std::atomic<std::int64_t> now_ms_{1'000'000};
};

store::RunRow ok_row(double ping_ms) {
    store::RunRow row;
    row.outcome = "ok";
    row.unix_time = 1767571200;
    row.ping_ms = ping_ms;
    return row;
}

bool cached(const ProbeAnswer& a) {
    return a.body.find("linkrate_probe_cached{") != std::string::npos &&
           a.body.find("} 1\n", a.body.find("linkrate_probe_cached{")) != std::string::npos;
}

ProbeSettings on(FakeClock& clock) {
    ProbeSettings settings;
    settings.clock = clock.function();
    return settings;
}

ProbeRequest lan(const std::string& target, std::optional<std::string> timeout = std::nullopt) {
    return {"lan", target, std::move(timeout)};
}

struct Counting {
    std::atomic<int> calls{0};
    std::function<RunnerAnswer(const std::string&, const std::string&)> then;
    ProbeRunner runner() {
        return [this](const std::string& kind, const std::string& target) {
            ++calls;
            return then ? then(kind, target) : RunnerAnswer{false, ok_row(calls), {}};
        };
    }
};

TEST(ProbeService, BadRequestsAre400AndRunNothing) {
    Counting runs;
    ProbeService service(runs.runner());
    const ProbeRequest requests[] = {
        {std::nullopt, "h", std::nullopt},
        {"wan", "h", std::nullopt},
        {"LAN", "h", std::nullopt},
        {"lan", std::nullopt, std::nullopt},
        {"lan", "", std::nullopt},
        {"lan", "h\nx", std::nullopt},
        {"internet", std::string(3000, 'a'), std::nullopt},
    };
    for (const auto& r : requests) {
        const ProbeAnswer a = service.answer(r);
        EXPECT_EQ(a.status, 400) << r.kind.value_or("-") << " " << r.target.value_or("-");
        EXPECT_FALSE(a.body.empty());
    }
    EXPECT_EQ(runs.calls, 0);
}

TEST(ProbeService, ResultIsServedAgainWithinTheKindsInterval) {
    Counting runs;
    FakeClock clock;
    ProbeService service(runs.runner(), on(clock));

    const ProbeAnswer first = service.answer(lan("h"));
    EXPECT_EQ(first.status, 200);
    EXPECT_FALSE(cached(first)) << first.body;
    EXPECT_NE(first.body.find("linkrate_ping_seconds{kind=\"lan\",target=\"h\"} 0.001"),
              std::string::npos)
        << first.body;

    clock.advance(9s);  // within the LAN interval of 10 s
    const ProbeAnswer again = service.answer(lan("h"));
    EXPECT_TRUE(cached(again)) << again.body;
    EXPECT_NE(again.body.find("linkrate_last_run_timestamp_seconds{kind=\"lan\",target=\"h\"} "
                              "1767571200"),
              std::string::npos);
    EXPECT_EQ(runs.calls, 1);

    clock.advance(1s);
    EXPECT_FALSE(cached(service.answer(lan("h"))));
    EXPECT_EQ(runs.calls, 2);

    // The same name as an internet target is another target, with 60 s.
    EXPECT_FALSE(cached(service.answer({"internet", "h", std::nullopt})));
    clock.advance(59s);
    EXPECT_TRUE(cached(service.answer({"internet", "h", std::nullopt})));
    EXPECT_EQ(runs.calls, 3);
}

TEST(ProbeService, ConcurrentProbesShareOneRun) {
    constexpr int kJoiners = 3;
    std::promise<void> started, release;
    std::shared_future<void> released = release.get_future().share();
    Counting runs;
    runs.then = [&](const std::string&, const std::string&) {
        started.set_value();
        released.wait();
        return RunnerAnswer{false, ok_row(4), {}};
    };
    std::latch joined(kJoiners);
    ProbeSettings settings;
    settings.on_join = [&] { joined.count_down(); };
    ProbeService service(runs.runner(), settings);

    std::vector<std::future<ProbeAnswer>> answers;
    answers.push_back(std::async(std::launch::async, [&] { return service.answer(lan("h")); }));
    started.get_future().wait();
    for (int i = 0; i < kJoiners; ++i) {
        answers.push_back(
            std::async(std::launch::async, [&] { return service.answer(lan("h", "30")); }));
    }
    joined.wait();
    release.set_value();
    for (auto& a : answers) {
        const ProbeAnswer answer = a.get();
        EXPECT_EQ(answer.status, 200);
        EXPECT_FALSE(cached(answer)) << answer.body;
    }
    EXPECT_EQ(runs.calls, 1);
}

TEST(ProbeService, JoinerWhoseDeadlinePassesGets503WithoutACache) {
    std::promise<void> started, release;
    std::shared_future<void> released = release.get_future().share();
    Counting runs;
    runs.then = [&](const std::string&, const std::string&) {
        started.set_value();
        released.wait();
        return RunnerAnswer{false, ok_row(4), {}};
    };
    ProbeSettings settings;
    settings.margin = 0ms;
    ProbeService service(runs.runner(), settings);
    auto leader = std::async(std::launch::async, [&] { return service.answer(lan("h")); });
    started.get_future().wait();
    const ProbeAnswer late = service.answer(lan("h", "0.05"));
    release.set_value();
    EXPECT_EQ(late.status, 503);
    EXPECT_NE(late.body.find("did not end within the scrape's deadline"), std::string::npos);
    EXPECT_EQ(leader.get().status, 200);
}

TEST(ProbeService, RunThatDoesNotFitTheDeadlineIsNotStarted) {
    Counting runs;
    FakeClock clock;
    runs.then = [&](const std::string&, const std::string&) {
        clock.advance(20s);  // this target's runs take 20 s
        return RunnerAnswer{false, ok_row(2), {}};
    };
    ProbeService service(runs.runner(), on(clock));

    // Before any run the LAN estimate (6 s) counts: too long for 3 s.
    const ProbeAnswer early = service.answer(lan("h", "3"));
    EXPECT_EQ(early.status, 503);
    EXPECT_NE(early.body.find("more than the scrape's deadline allows"), std::string::npos)
        << early.body;
    EXPECT_EQ(runs.calls, 0);

    EXPECT_EQ(service.answer(lan("h", "30")).status, 200);
    EXPECT_EQ(runs.calls, 1);
    clock.advance(60s);
    // Now the target's own 20 s counts: the default 10 s gets the cache.
    const ProbeAnswer short_deadline = service.answer(lan("h"));
    EXPECT_EQ(short_deadline.status, 200);
    EXPECT_TRUE(cached(short_deadline));
    EXPECT_EQ(runs.calls, 1);
    // A header that is no number is taken as absent.
    EXPECT_TRUE(cached(service.answer(lan("h", "soon"))));
    EXPECT_FALSE(cached(service.answer(lan("h", "25.5"))));
    EXPECT_EQ(runs.calls, 2);
}

TEST(ProbeService, BusyMachineGivesTheCacheOr503) {
    Counting runs;
    FakeClock clock;
    bool busy = true;
    runs.then = [&](const std::string&, const std::string&) {
        return busy ? RunnerAnswer{true, {}, {}} : RunnerAnswer{false, ok_row(3), {}};
    };
    ProbeService service(runs.runner(), on(clock));

    const ProbeAnswer none = service.answer(lan("h"));
    EXPECT_EQ(none.status, 503);
    EXPECT_NE(none.body.find("another run holds the machine"), std::string::npos) << none.body;

    busy = false;
    EXPECT_FALSE(cached(service.answer(lan("h"))));
    busy = true;
    clock.advance(30s);
    const ProbeAnswer old = service.answer(lan("h"));
    EXPECT_EQ(old.status, 200);
    EXPECT_TRUE(cached(old));
    EXPECT_EQ(runs.calls, 3);
}

TEST(ProbeService, FailedRunIsAResultButAStoppedOneOrAnExceptionIsNot) {
    Counting runs;
    FakeClock clock;
    std::string outcome = "stopped";
    runs.then = [&](const std::string&, const std::string&) -> RunnerAnswer {
        if (outcome == "throw") throw std::runtime_error("no runner today");
        store::RunRow row = ok_row(1);
        row.outcome = outcome;
        return {false, row, {}};
    };
    ProbeService service(runs.runner(), on(clock));

    const ProbeAnswer stopped = service.answer(lan("h"));
    EXPECT_EQ(stopped.status, 503);
    EXPECT_NE(stopped.body.find("the run was stopped"), std::string::npos);
    outcome = "throw";
    const ProbeAnswer thrown = service.answer(lan("h"));
    EXPECT_EQ(thrown.status, 503);
    EXPECT_NE(thrown.body.find("no runner today"), std::string::npos);

    outcome = "failed";
    const ProbeAnswer failed = service.answer(lan("h"));
    EXPECT_EQ(failed.status, 200);
    EXPECT_NE(failed.body.find("linkrate_last_run_success{kind=\"lan\",target=\"h\"} 0"),
              std::string::npos);
    EXPECT_EQ(failed.body.find("linkrate_ping_seconds"), std::string::npos);
    EXPECT_TRUE(cached(service.answer(lan("h"))));
    EXPECT_EQ(runs.calls, 3);
}

TEST(ProbeService, ATargetTheRunnerRefusesIs400AndNeverCached) {
    Counting runs;
    FakeClock clock;
    bool refuse = true;
    runs.then = [&](const std::string&, const std::string&) -> RunnerAnswer {
        if (refuse) return {false, {}, "only the monitor's own targets"};
        return {false, ok_row(2), {}};
    };
    ProbeService service(runs.runner(), on(clock));

    const ProbeAnswer refused = service.answer(lan("far.example"));
    EXPECT_EQ(refused.status, 400);
    EXPECT_NE(refused.body.find("only the monitor's own targets"), std::string::npos);
    // A refusal is not a result: the next probe asks the runner again at once.
    refuse = false;
    const ProbeAnswer ran = service.answer(lan("far.example"));
    EXPECT_EQ(ran.status, 200);
    EXPECT_FALSE(cached(ran));
    EXPECT_EQ(runs.calls, 2);
}

TEST(ProbeService, TargetsBeyondTheLimitForgetTheOneAskedLongestAgo) {
    Counting runs;
    FakeClock clock;
    ProbeSettings settings = on(clock);
    settings.max_targets = 2;
    ProbeService service(runs.runner(), settings);
    for (const char* target : {"a", "b", "a", "c"}) {
        service.answer(lan(target));
        clock.advance(1s);
    }
    EXPECT_EQ(runs.calls, 3);                        // a, b, c: a was cached
    EXPECT_TRUE(cached(service.answer(lan("a"))));   // kept: asked after b
    EXPECT_FALSE(cached(service.answer(lan("b"))));  // forgotten for c, so run again
    EXPECT_EQ(runs.calls, 4);
}

}  // namespace
}  // namespace linkrate_cli::endpoint
