/*
 * Builds the --csv header and lines: time and target first, then the listed members taken from the
 * library's JSON text, then the outcome. A field is quoted only when it has to be.
 */
#include "output/csv.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <ctime>
#include <nlohmann/json.hpp>

#include "base/clock.h"

namespace linkrate_cli {
namespace {

// These names give the column order for both the header and each line, so the two stay in step.
constexpr const char* kMembers[] = {"ping_ms",   "download_mbps", "upload_mbps", "duration_ms",
                                    "jitter_ms", "server",        "phase"};

}  // namespace

std::string csv_field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        // A double quote is doubled, so a"b becomes "a""b".
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string csv_header() {
    std::string line = "time,target";
    for (const char* member : kMembers) line += fmt::format(",{}", member);
    return line + ",outcome\r\n";
}

std::string csv_line(std::chrono::system_clock::time_point when, const std::string& target,
                     const char* json, const char* outcome) {
    // Exceptions are off, so text that is not JSON gives a discarded value and every member column
    // is left empty.
    const auto doc = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
    std::string line = utc_time(when) + "," + csv_field(target);
    for (const char* member : kMembers) {
        // Numbers as the JSON text has them; a member the text lacks stays empty.
        std::string value;
        if (doc.is_object() && doc.contains(member)) {
            const auto& v = doc[member];
            // A string goes in without its JSON quotes; a number or any other value keeps its JSON
            // text, so 12.5 stays "12.5".
            value = v.is_string() ? v.get<std::string>() : v.dump();
        }
        line += "," + csv_field(value);
    }
    return line + "," + outcome + "\r\n";
}

}  // namespace linkrate_cli
