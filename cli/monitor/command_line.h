// `monitor` on the command line: its targets of every kind, its period,
// alerts and endpoint, checked.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "args/output_options.h"
#include "monitor/monitor_options.h"

namespace linkrate_cli {

struct MonitorRequest {
    MonitorOptions options;
    std::string store_path;
    bool no_wait = false;
};

class MonitorCommandLine {
public:
    explicit MonitorCommandLine(const OutputOptions& out) : out_(out) {}

    void add(CLI::App& app);
    bool parsed() const { return command_ != nullptr && command_->parsed(); }
    // Checks what was parsed; throws UsageError.
    MonitorRequest finish() const;

private:
    std::vector<MonitorTarget> targets() const;

    // A kind's option and the values given to it, in the order given.
    struct KindOption {
        const char* kind;
        CLI::Option* option = nullptr;
        std::vector<std::string> values;
    };

    const OutputOptions& out_;
    CLI::App* command_ = nullptr;
    std::vector<KindOption> kind_options_;
    std::vector<std::string> alerts_;
    std::string every_ = "1h", keep_, listen_, store_path_;
    std::int64_t rounds_ = 0;
    MonitorOptions watch_;
    bool no_wait_ = false;
};

}  // namespace linkrate_cli
