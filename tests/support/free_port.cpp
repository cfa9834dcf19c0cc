// The tests' free port is the program's: one probe of the system for both,
// from the program's system layer (cli/system/network.h), on every system.
#include "system/network.h"
#include "test_support.h"

namespace linkrate::test {

int free_port() { return linkrate_cli::sys::free_loopback_port(); }

}  // namespace linkrate::test
