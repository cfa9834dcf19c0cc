#include "platform/platform.h"

namespace linkrate::platform {

// POSIX sockets need no library start-up; the seam remains so that the
// start-up failure path can be exercised.
int socket_library_start() { return take_fault(Fault::socket_startup) ? -1 : 0; }

void socket_library_cleanup() {}

// Sockets outlive nothing here: the system keeps every open descriptor.
bool socket_library_hold() { return true; }

void socket_library_release() {}

}  // namespace linkrate::platform
