// The machine-wide lock around each test (sys::MachineLock): a test waits
// for another linkrate test on the machine to end, so that two never
// measure the same link at once.
#pragma once

#include <string>

#include "base/exit_status.h"
#include "system/system.h"

namespace linkrate_cli {

// How long a test waits for another one by default.
inline constexpr int kLockWaitMs = 60000;

enum class LockResult {
    taken,
    busy,         // another test held it all along; `message` says so
    failed,       // the lock cannot be used; `message` says why
    interrupted,  // an interrupt arrived while waiting
};

// Takes `lock`, waiting up to `wait_ms` (0: not at all) for another holder.
// Before it waits it says "linkrate: waiting for another linkrate test on
// this machine to end" on stderr, once. `message` follows "linkrate: ".
LockResult take_test_lock(sys::MachineLock& lock, int wait_ms, std::string& message);

// take_test_lock for a command: 0 when taken; else says why on stderr and
// returns the exit status (kExitBusy, or the interrupt's).
int take_test_lock_or_status(sys::MachineLock& lock, bool no_wait);

}  // namespace linkrate_cli
