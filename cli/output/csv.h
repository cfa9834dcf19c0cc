// --csv: one RFC 4180 line per run, for logging runs over time.
#pragma once

#include <chrono>
#include <string>

namespace linkrate_cli {

// A field as RFC 4180 has it: quoted when it holds a comma, a double quote
// or a line break, with each double quote doubled.
std::string csv_field(const std::string& text);

// The header line, with its CRLF.
std::string csv_header();

// The UTC time of `when` (ISO 8601, whole seconds), the target, the seven
// members of the library's JSON text in its order, and the outcome, with CRLF.
std::string csv_line(std::chrono::system_clock::time_point when, const std::string& target,
                     const char* json, const char* outcome);

}  // namespace linkrate_cli
