// The system headers of the Windows port, without the rarely used parts of
// windows.h. winsock2.h comes first: it declares Winsock 2 and includes
// windows.h itself with the old winsock.h shut out. windows.h first would
// bring in winsock.h, whose declarations clash with winsock2.h's, unless
// WIN32_LEAN_AND_MEAN keeps it out; that is defined here as well, so either
// one prevents the clash. The formatter would sort windows.h first, so it
// leaves these lines alone.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on
