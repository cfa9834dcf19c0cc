// `capacity` on the command line: its options and checks.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "args/output_options.h"

namespace linkrate_cli {

// The default and the largest cap per direction, in seconds.
inline constexpr int kCapacityDefaultSeconds = 20;
inline constexpr int kCapacityMaxSeconds = 600;

// What it asks for, checked.
struct CapacityRequest {
    std::string url;
    bool parallel = false;  // both directions at once
    int max_seconds = 0;    // the cap per direction
    bool no_wait = false;
};

class CapacityCommandLine {
public:
    explicit CapacityCommandLine(OutputOptions& out) : out_(out) {}

    void add(CLI::App& app);
    bool parsed() const { return command_ != nullptr && command_->parsed(); }
    // Checks what was parsed; throws UsageError.
    CapacityRequest finish() const;

private:
    OutputOptions& out_;
    CLI::App* command_ = nullptr;
    std::string url_;
    bool parallel_ = false;
    int seconds_ = kCapacityDefaultSeconds;
    bool no_wait_ = false;
};

}  // namespace linkrate_cli
