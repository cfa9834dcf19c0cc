// `history` on the command line: its options and checks.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "args/output_options.h"

namespace linkrate_cli {

// What `history` shows: the runs, or summaries per UTC day or week.
enum class HistoryView { runs, by_day, by_week };

struct HistoryRequest {
    HistoryView view = HistoryView::runs;
    std::optional<std::int64_t> since_seconds;  // only runs of the last this many seconds
    std::optional<std::string> target;
    std::optional<std::string> kind;       // a kind's name (kinds/kinds.h)
    std::optional<std::string> page_path;  // --html: the page's file, "-" for stdout
};

class HistoryCommandLine {
public:
    explicit HistoryCommandLine(OutputOptions& out) : out_(out) {}

    void add(CLI::App& app);
    bool parsed() const { return command_ != nullptr && command_->parsed(); }
    // Checks what was parsed; throws UsageError.
    HistoryRequest finish() const;
    const std::string& store_path() const { return store_path_; }

private:
    OutputOptions& out_;
    CLI::App* command_ = nullptr;
    std::string since_, target_, kind_, by_, page_path_, store_path_;
};

}  // namespace linkrate_cli
