/*
 * Reads the library's JSON result into a Result, maps its phase words to Phase, and formats the
 * figures and the table rows that show them. parse_result takes text that read_record_json has
 * copied; a static mutex there makes the progress thread and the probe threads take turns on the
 * library's text.
 */
#include "output/report.h"

#include <fmt/format.h>

#include <cstring>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>

#include "frame/messages.h"
#include "tarnwell/linkrate.h"

namespace linkrate_cli {

Phase phase_of(const char* word) {
    struct Word {
        const char* text;
        Phase phase;
    };
    static constexpr Word kWords[] = {{linkrate::kPhaseIdle, Phase::idle},
                                      {linkrate::kPhasePing, Phase::ping},
                                      {linkrate::kPhaseDownload, Phase::download},
                                      {linkrate::kPhaseUpload, Phase::upload},
                                      {linkrate::kPhaseComplete, Phase::complete}};
    // Ties this table to the library's list of phases, so a phase word added there fails the build
    // until it is mapped here.
    static_assert(std::size(kWords) == linkrate::kAllPhases.size(), "a phase word has no Phase");
    for (const Word& known : kWords) {
        if (std::strcmp(word, known.text) == 0) return known.phase;
    }
    return Phase::unknown;
}

std::optional<Result> parse_result(const char* json) {
    // With exceptions off, unreadable text yields a discarded value, which is not an object, so it
    // gives nullopt.
    auto doc = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object()) return std::nullopt;
    // at() throws on a missing member and get() on a wrong type, so a record lacking any one of
    // the seven members reads as no record at all.
    try {
        Result r;
        r.ping_ms = doc.at("ping_ms").get<double>();
        r.download_mbps = doc.at("download_mbps").get<double>();
        r.upload_mbps = doc.at("upload_mbps").get<double>();
        r.duration_ms = doc.at("duration_ms").get<long long>();
        r.jitter_ms = doc.at("jitter_ms").get<double>();
        r.server = doc.at("server").get<std::string>();
        r.phase = doc.at("phase").get<std::string>();
        return r;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

// Keeps about three digits: 1234.5 gives "1235 Mbit/s", 250.37 gives "250.4 Mbit/s", 12.3 gives
// "12.30 Mbit/s".
std::string format_rate(double mbps) {
    if (mbps >= 1000) return fmt::format("{:.0f} Mbit/s", mbps);
    if (mbps >= 100) return fmt::format("{:.1f} Mbit/s", mbps);
    return fmt::format("{:.2f} Mbit/s", mbps);
}

std::string read_record_json() {
    static std::mutex turn;
    std::lock_guard<std::mutex> hold(turn);
    return linkrate_result_json();
}

// 0.0714 gives "0.071 ms"; 12.3456 gives "12.35 ms".
std::string format_latency(double ms) {
    return ms < 1 ? fmt::format("{:.3f} ms", ms) : fmt::format("{:.2f} ms", ms);
}

std::string table_text(const std::string& server, const std::vector<Row>& rows) {
    std::string text;
    auto line = [&text](const std::string& label, const std::string& value) {
        text += fmt::format("  {:<10}{}\n", label, value);
    };
    line("Server", server);
    for (const Row& row : rows) {
        switch (row.state) {
            case RowState::measured:
                line(row.label, row.value);
                break;
            case RowState::failed:
                line(row.label, "failed");
                break;
            case RowState::stopped:
                // A stopped row holding "40.1 Mbit/s" prints "stopped (40.1 Mbit/s so far)".
                line(row.label,
                     row.value.empty() ? "stopped" : fmt::format("stopped ({} so far)", row.value));
                break;
            case RowState::not_measured:
                line(row.label, "not measured");
                break;
        }
    }
    return text;
}

}  // namespace linkrate_cli
