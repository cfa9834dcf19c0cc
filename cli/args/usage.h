// A usage error found once the command line is parsed, and the checks and
// options that several sub-commands share. Each sub-command's own options
// and checks sit beside it, in its folder's command_line.cpp.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>

#include "args/output_options.h"

namespace linkrate_cli {

// Thrown by a sub-command's checks; the program prints it with a pointer to
// --help and exits with kExitUsage.
struct UsageError {
    std::string message;
};

inline constexpr const char* kStoreHelp =
    "The run history's file (default: $XDG_STATE_HOME/linkrate/history.sqlite, or "
    "~/.local/state/linkrate/history.sqlite)";

inline constexpr const char* kNoWaitHelp =
    "Fail at once (exit status 4) when another linkrate test on this machine is under way, "
    "instead of waiting up to 60 s for it to end";

// The output options, accepted before the sub-command and after it.
void add_output_options(CLI::App* command, OutputOptions& out, bool& no_loaded);

// "--count must be 1 or more, not 0" unless `value` is at least 1.
void check_at_least_one(const char* option, std::int64_t value);

// An age as --since and --keep take it, in seconds; `example` shows the form.
std::int64_t age_or_throw(const char* option, const std::string& text, const char* example);

// --store as given to `command`: refused when it was given empty.
void check_store_option(const CLI::App& command, const std::string& path);

}  // namespace linkrate_cli
