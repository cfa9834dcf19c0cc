/*
 * Lock as a critical section built inside the object's own storage; construction must come before
 * any lock or unlock, and destruction after the last unlock.
 */
#include <new>

#include "platform/platform.h"
#include "platform/win32/system_headers.h"

namespace linkrate::platform {

static_assert(sizeof(CRITICAL_SECTION) <= 64 && alignof(CRITICAL_SECTION) <= 16);

namespace {
CRITICAL_SECTION* held(unsigned char* storage) {
    return std::launder(reinterpret_cast<CRITICAL_SECTION*>(storage));
}
}  // namespace

// Placement new starts the object's lifetime, which held() relies on when it launders the storage
// pointer.
Lock::Lock() noexcept { InitializeCriticalSection(new (storage_) CRITICAL_SECTION); }
Lock::~Lock() { DeleteCriticalSection(held(storage_)); }
void Lock::lock() noexcept { EnterCriticalSection(held(storage_)); }
void Lock::unlock() noexcept { LeaveCriticalSection(held(storage_)); }

}  // namespace linkrate::platform
