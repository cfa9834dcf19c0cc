/*
 * Answers /probe requests by choosing, under mutex_, between a fresh run and a remembered one.
 * answer() validates the query, finds or creates the target's Entry, then serves a result within
 * the kind's minimum interval, joins the shared_future of a run under way, refuses a run too long
 * for the budget, or publishes a promise and calls run(). run() calls the runner unlocked, stores
 * an ended result and fulfils the promise so joined probes share it. cached_or() backs every
 * refusal with the stored result or 503.
 */
#include "monitor/endpoint/probe_service.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>

#include "kinds/kinds.h"
#include "monitor/endpoint/metrics_text.h"

namespace linkrate_cli::endpoint {
namespace {

constexpr const char* kTextType = "text/plain; charset=utf-8";
// A URL or a host name with room to spare; anything longer is not a target.
constexpr std::size_t kMaxTargetBytes = 2048;

ProbeAnswer text_answer(int status, const std::string& text) {
    return {status, kTextType, text + "\n"};
}

ProbeAnswer metrics_answer(const store::RunRow& row, bool cached) {
    return {200, kMetricsContentType, render_probe(row, cached)};
}

// Bytes 0x80 and above pass, so UTF-8 host names and URLs are accepted.
bool has_control_bytes(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

// The scrape's own deadline in seconds ("10", "9.5"); `fallback` when the
// header is absent or not a positive number.
std::chrono::milliseconds deadline_of(const std::optional<std::string>& header,
                                      std::chrono::milliseconds fallback) {
    if (!header) return fallback;
    double seconds = 0;
    const char* end = header->data() + header->size();
    // from_chars must consume the whole header, so "10s" falls back; !(seconds > 0) also rejects
    // NaN.
    const auto [ptr, ec] = std::from_chars(header->data(), end, seconds);
    // Longer than a day is no deadline anyone scrapes with.
    if (ec != std::errc() || ptr != end || !(seconds > 0) || seconds > 86400) return fallback;
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(seconds * 1000)));
}

double seconds_of(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

}  // namespace

std::map<std::string, KindTimes> kind_times_of_kinds() {
    std::map<std::string, KindTimes> times;
    for (const TargetKind& kind : target_kinds()) {
        times[kind.name] = {kind.probe_min_interval, kind.probe_estimate};
    }
    return times;
}

ProbeService::ProbeService(ProbeRunner runner, ProbeSettings settings)
    : runner_(std::move(runner)), settings_(std::move(settings)) {}

ProbeService::Clock::time_point ProbeService::now() const {
    return settings_.clock ? settings_.clock() : Clock::now();
}

ProbeAnswer ProbeService::answer(const ProbeRequest& request) {
    if (!request.kind || find_kind(*request.kind) == nullptr) {
        return text_answer(400, "kind must be " + kind_names_text("or") + ": /probe?kind=" +
                                    target_kinds().front().name + "&target=HOST");
    }
    if (!request.target || request.target->empty()) {
        return text_answer(400, "target is missing: /probe?kind=" + *request.kind + "&target=...");
    }
    if (request.target->size() > kMaxTargetBytes || has_control_bytes(*request.target)) {
        return text_answer(400,
                           "target must be a host or URL of at most 2048 bytes, without "
                           "control characters");
    }
    // kind_times must hold every kind that find_kind() accepts, as at() throws on a missing name.
    const KindTimes& times = settings_.kind_times.at(*request.kind);
    // With the default 10 s and 500 ms margin the budget is 9.5 s; a header of "0.3" gives a
    // negative budget, which no new run fits.
    const auto budget =
        deadline_of(request.scrape_timeout, settings_.default_deadline) - settings_.margin;
    const Key key{*request.kind, *request.target};

    std::unique_lock lock(mutex_);
    Entry* entry = entry_locked(key);
    if (entry == nullptr) {
        return text_answer(503, "too many targets are being probed at once; try again later");
    }
    const auto asked = now();
    // Set on every ask, cached or not, so eviction forgets the target least recently asked for.
    entry->last_asked = asked;
    // E.g. with a 60 s minimum interval and a run that ended 20 s ago, the stored row is served
    // with cached 1.
    if (entry->last && asked - entry->measured_at < times.min_interval) {
        const store::RunRow row = *entry->last;
        lock.unlock();
        return metrics_answer(row, true);
    }
    if (entry->in_flight.valid()) {
        const std::shared_future<RunnerAnswer> shared = entry->in_flight;
        lock.unlock();
        if (settings_.on_join) settings_.on_join();
        // A joiner waits at most its own budget; a timeout leaves the run going and falls back to
        // the stored result.
        if (shared.wait_for(budget) != std::future_status::ready) {
            return cached_or(key, "the run under way did not end within the scrape's deadline");
        }
        try {
            // get() rethrows what run() set on the promise when the runner threw.
            return from_run(key, shared.get());
        } catch (const std::exception& e) {
            return cached_or(key, e.what());
        }
    }
    // The last length this service timed, else the kind's estimate; e.g. a 30 s estimate against a
    // 9.5 s budget is refused, the message quoting 30.0 s and the full 10.0 s deadline.
    const auto expected = entry->length.value_or(times.estimate);
    if (expected > budget) {
        lock.unlock();
        return cached_or(key,
                         fmt::format("a run of this target takes about {:.1f} s, more than "
                                     "the scrape's deadline allows ({:.1f} s)",
                                     seconds_of(expected), seconds_of(budget + settings_.margin)));
    }
    std::promise<RunnerAnswer> promise;
    // Published before unlocking, so a concurrent probe joins instead of starting a second run,
    // and eviction skips this entry until run() clears it.
    entry->in_flight = promise.get_future().share();
    lock.unlock();
    return run(key, std::move(promise));
}

// Must be called with mutex_ held. The returned pointer stays valid until that entry is erased, as
// std::map does not move its elements.
ProbeService::Entry* ProbeService::entry_locked(const Key& key) {
    if (auto found = entries_.find(key); found != entries_.end()) return &found->second;
    if (entries_.size() >= settings_.max_targets) {
        // Forget the target asked for longest ago, unless every one is running.
        auto oldest = entries_.end();
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->second.in_flight.valid()) continue;
            if (oldest == entries_.end() || it->second.last_asked < oldest->second.last_asked) {
                oldest = it;
            }
        }
        if (oldest == entries_.end()) return nullptr;
        entries_.erase(oldest);
    }
    return &entries_[key];
}

ProbeAnswer ProbeService::run(const Key& key, std::promise<RunnerAnswer> promise) {
    const auto start = now();
    RunnerAnswer ran;
    std::exception_ptr failure;
    try {
        ran = runner_(key.first, key.second);
    } catch (...) {
        failure = std::current_exception();
    }
    const auto end = now();
    // The figures are filed under the target as the probe named it.
    ran.row.kind = key.first;
    ran.row.target = key.second;
    {
        const std::lock_guard lock(mutex_);
        Entry& entry = entries_[key];  // kept: an entry with a run under way is never forgotten
        entry.in_flight = {};
        const bool ended = ran.row.outcome == "ok" || ran.row.outcome == "failed";
        // Only a run that ended ok or failed is remembered; busy, refused, stopped or thrown runs
        // keep the previous result and length.
        if (!failure && !ran.busy && ran.refused.empty() && ended) {
            entry.last = ran.row;
            entry.measured_at = end;
            entry.length = end - start;
        }
    }
    if (failure) {
        // Joined probes get the exception from get(); this probe answers from the stored result or
        // 503 with its message.
        promise.set_exception(failure);
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            return cached_or(key, e.what());
        } catch (...) {
            return cached_or(key, "the run failed to start");
        }
    }
    promise.set_value(ran);
    return from_run(key, ran);
}

ProbeAnswer ProbeService::from_run(const Key& key, const RunnerAnswer& ran) {
    // Order matters: a refusal is 400 even when busy, and a failed run is still a fresh 200 answer
    // with success 0.
    if (!ran.refused.empty()) return text_answer(400, ran.refused);
    if (ran.busy) return cached_or(key, "another run holds the machine");
    if (ran.row.outcome != "ok" && ran.row.outcome != "failed") {
        return cached_or(key, "the run was stopped");
    }
    return metrics_answer(ran.row, false);
}

// The reason only reaches the 503 text; when a result is stored it is served as a cached 200 and
// the reason dropped.
ProbeAnswer ProbeService::cached_or(const Key& key, const std::string& why) {
    std::unique_lock lock(mutex_);
    const auto found = entries_.find(key);
    if (found == entries_.end() || !found->second.last) {
        lock.unlock();
        return text_answer(503, "no result for this target yet: " + why);
    }
    const store::RunRow row = *found->second.last;
    lock.unlock();
    return metrics_answer(row, true);
}

}  // namespace linkrate_cli::endpoint
