// The LAN kind: a target HOST[:PORT] running the built-in server, and the
// full LAN test (ping, download and upload) as its run.
#pragma once

#include "kinds/kinds.h"

namespace linkrate_cli {

TargetKind lan_kind();

}  // namespace linkrate_cli
