// The run history as JSON for scripts: one versioned object on one line,
// units in the key names, null where nothing was measured.
#pragma once

#include <string>
#include <vector>

#include "store/store.h"
#include "store/summaries.h"

namespace linkrate_cli {

// The version of the objects below; it changes when a key changes meaning
// or goes away.
inline constexpr int kHistoryJsonVersion = 1;

// {"version":1,"runs":[{"id":1,"time":"2024-05-01T12:34:56Z",...}]}
std::string runs_json(const std::vector<store::RunRow>& runs);

// {"version":1,"by":"day","summaries":[{"period":"2024-05-01",...,
//  "ping_ms":{"median":..,"p10":..,"p90":..,"samples":..,"change_pct":..},...}]}
std::string summaries_json(const std::vector<store::Summary>& summaries, store::Period by);

}  // namespace linkrate_cli
