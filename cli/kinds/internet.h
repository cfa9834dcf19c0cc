// The internet kind: the base URL of an HTTP speed-test server, and the
// internet test as its run.
#pragma once

#include "kinds/kinds.h"

namespace linkrate_cli {

TargetKind internet_kind();

}  // namespace linkrate_cli
