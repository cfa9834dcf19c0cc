#include "platform/platform.h"
#include "platform/win32/system_headers.h"

namespace linkrate::platform {

// Winsock counts its starts: every successful WSAStartup is matched by one
// WSACleanup, and the last one releases the library.
int socket_library_start() {
    if (take_fault(Fault::socket_startup)) return -1;
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0 ? 0 : -1;
}

void socket_library_cleanup() { WSACleanup(); }

// The last WSACleanup of a process resets every socket still open and frees
// their handle numbers for the next WSAStartup, so a thread that owns a
// socket counts as a start of its own.
bool socket_library_hold() {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

void socket_library_release() { WSACleanup(); }

}  // namespace linkrate::platform
