// `linkrate capacity URL`: the capacity and responsiveness test, one
// direction after the other or both at once, with its progress line and its
// result.
#pragma once

#include <string>

#include "args/output_options.h"

namespace linkrate_cli {

// 0 when every direction measured, 1 when the server lacks what the test
// needs or a direction failed, the interrupt's status when stopped (after
// printing what was measured).
int run_capacity(const std::string& url, bool parallel, int max_seconds, const OutputOptions& out);

}  // namespace linkrate_cli
