// `linkrate history`: the recorded runs or their summaries, as a table, JSON
// or CSV. Returns the exit status: 0, also when nothing was recorded; 3
// when the history cannot be read.
#pragma once

#include "args/command_line.h"

namespace linkrate_cli {

int run_history(const HistoryRequest& request, const std::string& store_path,
                const OutputOptions& out);

}  // namespace linkrate_cli
