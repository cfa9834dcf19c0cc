/*
 * Adds a run's loaded-latency figures to each output form: rows for the table, members appended to
 * the JSON object, and extra CSV columns. A direction counts as measured only when at least one
 * probe answered. An unprobed run gives null figures and zero counts in JSON and empty CSV fields,
 * so every line keeps the same members and columns.
 */
#include "output/loaded_report.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "output/csv.h"

namespace linkrate_cli {
namespace {

bool measured(const LoadedFigures& f) { return f.answered() > 0; }

// Keeps about three significant figures: 212.4 gives "212", 23.46 gives "23.5", 4.567 gives
// "4.57", and 0.42 gives "0.420".
std::string number(double ms) {
    if (ms >= 100) return fmt::format("{:.0f}", ms);
    if (ms >= 10) return fmt::format("{:.1f}", ms);
    if (ms >= 1) return fmt::format("{:.2f}", ms);
    return fmt::format("{:.3f}", ms);
}

// "212 ms down (p90 231)".
std::string part(const LoadedFigures& f, const char* word) {
    return fmt::format("{} {} (p90 {})", format_loaded(f.median_ms), word, number(f.p90_ms));
}

struct Direction {
    const char* name;
    const LoadedFigures* figures;
};

// The program's members, null where nothing was measured.
std::string members(const LoadedRun& loaded) {
    std::string out;
    for (const Direction& d : {Direction{"down", &loaded.down}, Direction{"up", &loaded.up}}) {
        const LoadedFigures& f = *d.figures;
        // The median and p90 need answers, while the probe and loss counts need only that probing
        // took place.
        const bool shown = loaded.probed && measured(f);
        out += fmt::format(R"(,"loaded_{0}_ms":{1},"loaded_{0}_p90_ms":{2})", d.name,
                           shown ? fmt::format("{:.3f}", f.median_ms) : "null",
                           shown ? fmt::format("{:.3f}", f.p90_ms) : "null");
        out += fmt::format(R"(,"loaded_{0}_probes":{1},"loaded_{0}_lost":{2})", d.name,
                           loaded.probed ? f.probes : 0, loaded.probed ? f.lost : 0);
    }
    return out;
}

}  // namespace

std::string format_loaded(double ms) { return number(ms) + " ms"; }

void add_loaded_rows(std::vector<Row>& rows, const LoadedRun& loaded) {
    if (!loaded.probed) return;
    std::vector<std::string> parts;
    for (const Direction& d : {Direction{"down", &loaded.down}, Direction{"up", &loaded.up}}) {
        if (measured(*d.figures)) parts.push_back(part(*d.figures, d.name));
    }
    if (!parts.empty()) {
        // The Loaded row goes right after Latency, and a measured Latency gains " idle" so the two
        // read as a pair; with no Latency row, Loaded goes at the end.
        auto at = rows.begin();
        while (at != rows.end() && at->label != "Latency") ++at;
        if (at != rows.end()) {
            if (at->state == RowState::measured) at->value += " idle";
            ++at;
        }
        rows.insert(at,
                    Row{"Loaded", RowState::measured, fmt::format("{}", fmt::join(parts, ", "))});
    }
    // Only directions that sent probes are listed, so a loss in one direction does not show "0 of
    // 0" for the other.
    if (loaded.down.lost + loaded.up.lost > 0) {
        std::vector<std::string> lost;
        for (const Direction& d : {Direction{"down", &loaded.down}, Direction{"up", &loaded.up}}) {
            if (d.figures->probes > 0) {
                lost.push_back(
                    fmt::format("{} of {} probes {}", d.figures->lost, d.figures->probes, d.name));
            }
        }
        rows.push_back(Row{"Lost", RowState::measured, fmt::format("{}", fmt::join(lost, ", "))});
    }
}

std::string json_all(const std::string& record_json, const LoadedRun& loaded) {
    std::string text = record_json;
    // Text that does not end in a closing brace comes back unchanged, without the loaded members.
    if (text.empty() || text.back() != '}') return text;
    // The closing brace is dropped and then restored after the members, each of which begins with
    // a comma.
    text.pop_back();
    return text + members(loaded) + "}";
}

std::string csv_all_header() {
    std::string line = csv_header();
    // The header's CRLF is dropped before the loaded columns are appended, then put back at the
    // end.
    line.resize(line.size() - 2);  // its CRLF
    for (const char* d : {"down", "up"}) {
        line +=
            fmt::format(",loaded_{0}_ms,loaded_{0}_p90_ms,loaded_{0}_probes,loaded_{0}_lost", d);
    }
    return line + "\r\n";
}

std::string csv_all_line(std::chrono::system_clock::time_point when, const std::string& target,
                         const char* json, const char* outcome, const LoadedRun& loaded) {
    std::string line = csv_line(when, target, json, outcome);
    // csv_line always ends in CRLF, so cutting two characters leaves room for the loaded columns.
    line.resize(line.size() - 2);
    for (const LoadedFigures* f : {&loaded.down, &loaded.up}) {
        const bool shown = loaded.probed && measured(*f);
        // Each direction always adds four fields, filled or empty, so a line matches
        // csv_all_header's column count.
        line += shown ? fmt::format(",{:.3f},{:.3f}", f->median_ms, f->p90_ms) : ",,";
        line += loaded.probed ? fmt::format(",{},{}", f->probes, f->lost) : ",,";
    }
    return line + "\r\n";
}

}  // namespace linkrate_cli
