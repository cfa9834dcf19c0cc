// The wall clock as the program writes it: seconds since 1970-01-01 UTC, and
// UTC as text. Every run's time, a row's day and the monitor's lines are
// made here, so they agree to the second.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace linkrate_cli {

using SystemTime = std::chrono::system_clock::time_point;

// Whole seconds since 1970-01-01 UTC, rounded down.
std::int64_t unix_seconds(SystemTime when);
std::int64_t unix_now();

// 2024-05-01T12:34:56Z, and with the milliseconds: 2024-05-01T12:34:56.789Z.
std::string utc_time(SystemTime when);
std::string utc_millis(SystemTime when);

// Of a time in Unix seconds (also before 1970): its UTC day, 2024-05-01; its
// time of day, 12:34; both, 2024-05-01 12:34 UTC.
std::string utc_date(std::int64_t unix_time);
std::string utc_clock(std::int64_t unix_time);
std::string utc_minute(std::int64_t unix_time);

}  // namespace linkrate_cli
