// The run history as CSV (RFC 4180, CRLF line ends): a header line, then one
// line per run or summary; an empty field where nothing was measured.
#pragma once

#include <string>
#include <vector>

#include "store/store.h"
#include "store/summaries.h"

namespace linkrate_cli {

// id, then the store's columns (store::for_each_field); the failure lines
// joined by "; ".
std::string runs_csv(const std::vector<store::RunRow>& runs);

// period, period_start, kind, target, runs, ok, failed, stopped, then for
// each figure its _median, _p10, _p90 and _change_pct.
std::string summaries_csv(const std::vector<store::Summary>& summaries);

}  // namespace linkrate_cli
