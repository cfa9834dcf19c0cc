// clang-format off
#include <windows.h>
// clang-format on

#include <atomic>

#include "base/exit_status.h"
#include "system/system.h"

namespace linkrate_cli::sys {
namespace {

// How long the handler of the console's closing lets the program wind down
// before it returns (Windows ends the process after 5 s anyway).
constexpr int kCloseGraceMs = 4000;

InterruptHandlers g_handlers;
std::atomic<bool> g_interrupted_once{false};

}  // namespace

int __stdcall console_control(unsigned long event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
            // Ctrl-C's status, as a POSIX shell reports SIGINT, for all three.
            if (g_interrupted_once.exchange(true)) g_handlers.again();
            g_handlers.first(kExitInterrupted);
            // Windows ends the process as soon as the close event's handler
            // returns: the run stops, writes what it measured and ends first.
            if (event == CTRL_CLOSE_EVENT) g_handlers.wound_down(kCloseGraceMs);
            return TRUE;
        default:
            return FALSE;
    }
}

void start_interrupt_watch(const InterruptHandlers& handlers) {
    g_handlers = handlers;
    // The system calls the handler on a thread of its own for each event.
    SetConsoleCtrlHandler(reinterpret_cast<PHANDLER_ROUTINE>(console_control), TRUE);
}

void exit_now(int status) {
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    for (;;) {
    }
}

const char* interrupt_statuses_help() { return "130 stopped by Ctrl-C or Ctrl-Break"; }

const char* interrupt_event_name() { return "key"; }

}  // namespace linkrate_cli::sys
