#include "args/usage.h"

#include <fmt/format.h>

#include "args/since.h"

namespace linkrate_cli {

void add_output_options(CLI::App* command, OutputOptions& out, bool& no_loaded) {
    command->add_flag("--json", out.json,
                      "Print the library's JSON result on stdout, one line and nothing else");
    command->add_flag("--csv", out.csv,
                      "Print one CSV line on stdout: UTC time, target, the seven JSON members "
                      "and the outcome (ok, failed, stopped)");
    command->add_flag("--csv-header", out.csv_header, "Like --csv, with the header line first");
    command->add_flag("--json-all", out.json_all,
                      "Like --json, with the program's loaded-latency figures after the "
                      "library's members (loaded_down_ms, loaded_down_p90_ms, "
                      "loaded_down_probes, loaded_down_lost, the same for up; null where not "
                      "measured)");
    command->add_flag("--csv-all", out.csv_all,
                      "Like --csv, with the eight loaded-latency columns after the usual ones");
    command->add_flag("--csv-all-header", out.csv_all_header,
                      "Like --csv-all, with the header line first");
    command->add_flag("--no-loaded-latency", no_loaded,
                      "Do not probe the latency during the transfers of lan, demo and internet");
    command->add_flag("-q,--quiet", out.quiet,
                      "Nothing on stdout but --json or --csv output, and no progress; errors "
                      "still go to stderr and the exit status tells the outcome");
    command->add_flag("--no-progress", out.no_progress,
                      "No progress display on stderr; the result is printed as usual");
}

void check_at_least_one(const char* option, std::int64_t value) {
    if (value < 1) throw UsageError{fmt::format("{} must be 1 or more, not {}", option, value)};
}

std::int64_t age_or_throw(const char* option, const std::string& text, const char* example) {
    const auto seconds = parse_since(text);
    if (!seconds) {
        throw UsageError{fmt::format("{} takes a number and a unit, s, m, h, d or w ({}), not '{}'",
                                     option, example, text)};
    }
    return *seconds;
}

void check_store_option(const CLI::App& command, const std::string& path) {
    if (command.count("--store") > 0 && path.empty()) throw UsageError{"--store needs a file name"};
}

}  // namespace linkrate_cli
