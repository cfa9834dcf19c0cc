#include "process/test_lock.h"

#include <fmt/format.h>

#include <chrono>

#include "process/interrupt.h"

namespace linkrate_cli {

LockResult take_test_lock(sys::MachineLock& lock, int wait_ms, std::string& message) {
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + std::chrono::milliseconds(wait_ms);
    bool said = false;
    for (;;) {
        if (interrupted()) return LockResult::interrupted;
        std::string error;
        if (lock.try_take(error)) return LockResult::taken;
        if (!error.empty()) {
            message = "cannot take the machine's test lock: " + error;
            return LockResult::failed;
        }
        if (Clock::now() >= until) {
            message = wait_ms > 0 ? fmt::format(
                                        "another linkrate test on this machine did not end "
                                        "within {} s",
                                        wait_ms / 1000)
                                  : "another linkrate test is running on this machine";
            return LockResult::busy;
        }
        if (!said) {
            fmt::print(stderr,
                       "linkrate: waiting for another linkrate test on this machine to end\n");
            std::fflush(stderr);
            said = true;
        }
        // The holder may end at any moment; a tenth of a second is soon enough.
        if (wait_for_interrupt_for(std::chrono::milliseconds(100))) return LockResult::interrupted;
    }
}

int take_test_lock_or_status(sys::MachineLock& lock, bool no_wait) {
    std::string message;
    switch (take_test_lock(lock, no_wait ? 0 : kLockWaitMs, message)) {
        case LockResult::taken:
            return kExitOk;
        case LockResult::interrupted:
            return interrupt_exit_status();
        case LockResult::busy:
        case LockResult::failed:
            break;
    }
    fmt::print(stderr, "linkrate: {}\n", message);
    return kExitBusy;
}

}  // namespace linkrate_cli
