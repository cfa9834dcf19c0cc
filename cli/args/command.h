// What the command line asks for: the sub-command's family, and which LAN
// test.
#pragma once

namespace linkrate_cli {

enum class Command { serve, lan, internet, demo, history, monitor, capacity };
// The LAN tests: `ping`, `download`, `upload`, and `lan` (all three).
enum class LanTest { ping, download, upload, full };

}  // namespace linkrate_cli
