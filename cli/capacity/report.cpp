#include "capacity/report.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "args/help_format.h"

namespace linkrate_cli::capacity {
namespace {

// Lines stop short of an 80-column terminal's last column, as the help does.
constexpr std::size_t kWidth = 79;

std::string figure(const std::optional<double>& value, int decimals) {
    return value ? fmt::format("{:.{}f}", *value, decimals) : std::string("-");
}

std::optional<double> loaded_ms(const DirectionResult& d) {
    if (!d.rpm) return std::nullopt;
    return round_trip_ms(*d.rpm);
}

const char* stable_word(const DirectionResult& d) {
    if (d.goodput_stable && d.responsiveness_stable) return "both";
    if (d.goodput_stable) return "goodput";
    if (d.responsiveness_stable) return "rpm";
    return "no";
}

nlohmann::ordered_json number_or_null(const std::optional<double>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json text_or_null(const std::string& text) {
    return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
}

}  // namespace

const char* outcome_word(const CapacityResult& result) {
    if (result.stopped) return "stopped";
    for (const DirectionResult& d : result.directions) {
        if (d.failed) return "failed";
    }
    return "ok";
}

std::string capacity_table(const CapacityResult& result) {
    std::string text = wrap_words(
        fmt::format("Capacity and responsiveness of {} ({}, {}, at most {} s per direction)",
                    result.url, kDraft, result.parallel ? "both directions at once" : "sequential",
                    result.max_seconds),
        kWidth);
    text += "\n\n";
    text += fmt::format("{:<9} {:>8} {:>5}  {:<7} {:>7}  {:<10} {:>7} {:>10}\n", "Direction",
                        "Mbit/s", "Flows", "Stable", "RPM", "Confidence", "Idle ms", "Loaded ms");
    for (const DirectionResult& d : result.directions) {
        text += fmt::format("{:<9} {:>8} {:>5}  {:<7} {:>7}  {:<10} {:>7} {:>10}\n",
                            direction_name(d.direction), figure(d.goodput_mbps, 1), d.flows,
                            stable_word(d), figure(d.rpm, 0), confidence_name(d.confidence),
                            figure(result.idle_ms, 2), figure(loaded_ms(d), 2));
    }
    std::string notes;
    for (const DirectionResult& d : result.directions) {
        const char* name = direction_name(d.direction);
        if (!d.self_available) {
            notes += wrap_words(
                fmt::format("{}: self probes unavailable ({}); RPM from foreign probes alone, "
                            "confidence lowered.",
                            name, d.self_unavailable),
                kWidth);
            notes += "\n";
        } else if (d.self_kind == SelfProbes::tcp_round_trip) {
            notes += wrap_words(fmt::format("{}: self probes are the load connections' TCP "
                                            "round-trip estimate: {}.",
                                            name, d.self_unavailable),
                                kWidth);
            notes += "\n";
        }
        if (d.failed_connections > 0 && !d.failed) {
            notes += wrap_words(fmt::format("{}: {} load connection(s) broke and were replaced "
                                            "(the first: {}); confidence low.",
                                            name, d.failed_connections, d.connection_error),
                                kWidth);
            notes += "\n";
        }
        if (!d.rpm && !d.failed && !d.stopped) {
            notes += wrap_words(fmt::format("{}: no RPM: too few latency probes were answered "
                                            "({} lost).",
                                            name, d.lost_probes),
                                kWidth);
            notes += "\n";
        }
        if (d.failed) {
            notes += wrap_words(fmt::format("{}: failed: {}", name, d.error), kWidth) + "\n";
        } else if (!d.stopped && !(d.goodput_stable && d.responsiveness_stable)) {
            notes += wrap_words(fmt::format("{}: not stable within {} s: the figures are the "
                                            "last window's, not a saturated link's.",
                                            name, result.max_seconds),
                                kWidth);
            notes += "\n";
        }
    }
    if (result.stopped) notes += "Stopped before the end: the figures are what was measured.\n";
    if (!notes.empty()) text += "\n" + notes;
    return text;
}

std::string capacity_json(const CapacityResult& result) {
    nlohmann::ordered_json directions = nlohmann::ordered_json::array();
    for (const DirectionResult& d : result.directions) {
        directions.push_back({
            {"direction", direction_name(d.direction)},
            {"goodput_mbps", number_or_null(d.goodput_mbps)},
            {"goodput_stable", d.goodput_stable},
            {"flows", d.flows},
            {"rpm", number_or_null(d.rpm)},
            {"responsiveness_stable", d.responsiveness_stable},
            {"confidence", confidence_name(d.confidence)},
            {"idle_latency_ms", number_or_null(result.idle_ms)},
            {"loaded_round_trip_ms", number_or_null(loaded_ms(d))},
            {"foreign_probes", d.foreign_probes},
            {"self_probes", d.self_probes},
            {"self_probes_available", d.self_available},
            {"self_probes_kind", d.self_available
                                     ? nlohmann::ordered_json(self_probes_name(d.self_kind))
                                     : nlohmann::ordered_json(nullptr)},
            {"self_probes_unavailable_reason",
             text_or_null(d.self_available ? std::string() : d.self_unavailable)},
            {"lost_probes", d.lost_probes},
            {"duration_s", d.seconds},
            {"failed_connections", d.failed_connections},
            {"connection_error", text_or_null(d.connection_error)},
            {"error", text_or_null(d.error)},
            {"stopped", d.stopped},
        });
    }
    const nlohmann::ordered_json document = {
        {"draft", kDraft},
        {"url", result.url},
        {"mode", result.parallel ? "parallel" : "sequential"},
        {"max_duration_s", result.max_seconds},
        {"idle_latency_ms", number_or_null(result.idle_ms)},
        {"outcome", outcome_word(result)},
        {"directions", directions},
    };
    return document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace linkrate_cli::capacity
