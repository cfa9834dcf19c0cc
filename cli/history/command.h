// `linkrate history`: the recorded runs or their summaries, as a table, JSON
// or CSV, or the runs as a web page (--html). Returns the exit status: 0,
// also when nothing was recorded; 1 when the page cannot be written; 3 when
// the history cannot be read.
#pragma once

#include "history/command_line.h"

namespace linkrate_cli {

int run_history(const HistoryRequest& request, const std::string& store_path,
                const OutputOptions& out);

}  // namespace linkrate_cli
