#include "base/clock.h"

#include <fmt/format.h>

namespace linkrate_cli {
namespace {

constexpr std::int64_t kDay = 86400;

// Days since 1970-01-01, rounded down (also before 1970).
std::int64_t day_number(std::int64_t unix_time) {
    return unix_time / kDay - (unix_time % kDay < 0 ? 1 : 0);
}

std::string date_text(std::chrono::sys_days day) {
    const std::chrono::year_month_day date{day};
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

}  // namespace

std::int64_t unix_seconds(SystemTime when) {
    return std::chrono::floor<std::chrono::seconds>(when.time_since_epoch()).count();
}

std::int64_t unix_now() { return unix_seconds(std::chrono::system_clock::now()); }

std::string utc_time(SystemTime when) {
    // The same text without ".mmm" before its Z: the fields are of fixed width.
    std::string text = utc_millis(when);
    return text.erase(text.size() - 5, 4);
}

std::string utc_millis(SystemTime when) {
    using namespace std::chrono;
    const auto ms = floor<milliseconds>(when);
    const auto day = floor<days>(ms);
    const hh_mm_ss time{ms - day};
    return fmt::format("{}T{:02}:{:02}:{:02}.{:03}Z", date_text(day), time.hours().count(),
                       time.minutes().count(), time.seconds().count(), time.subseconds().count());
}

std::string utc_date(std::int64_t unix_time) {
    return date_text(std::chrono::sys_days{std::chrono::days{day_number(unix_time)}});
}

std::string utc_clock(std::int64_t unix_time) {
    const std::int64_t of_day = unix_time - day_number(unix_time) * kDay;
    return fmt::format("{:02}:{:02}", of_day / 3600, of_day % 3600 / 60);
}

std::string utc_minute(std::int64_t unix_time) {
    return utc_date(unix_time) + " " + utc_clock(unix_time) + " UTC";
}

}  // namespace linkrate_cli
