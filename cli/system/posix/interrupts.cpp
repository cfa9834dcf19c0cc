#include <signal.h>
#include <unistd.h>

#include <thread>

#include "base/exit_status.h"
#include "system/system.h"

namespace linkrate_cli::sys {
namespace {

// Takes the signals synchronously on a thread of its own, so the program's
// handlers are ordinary calls rather than work inside a signal handler.
void watch_signals(sigset_t set, InterruptHandlers handlers) {
    int first = 0;
    while (first == 0) {
        if (sigwait(&set, &first) != 0) first = 0;
    }
    handlers.first(first == SIGINT ? kExitInterrupted : kExitTerminated);
    for (;;) {
        int again = 0;
        if (sigwait(&set, &again) == 0) handlers.again();
    }
}

}  // namespace

void start_interrupt_watch(const InterruptHandlers& handlers) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(watch_signals, set, handlers).detach();
}

void exit_now(int status) { _exit(status); }

const char* interrupt_statuses_help() { return "130 stopped by Ctrl-C (SIGINT), 143 by SIGTERM"; }

const char* interrupt_event_name() { return "signal"; }

}  // namespace linkrate_cli::sys
