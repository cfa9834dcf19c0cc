#include <mutex>
#include <new>

#include "platform/platform.h"

namespace linkrate::platform {

// On POSIX systems std::mutex is a pthread mutex with nothing in between, so
// this port holds one as it is. The Windows port holds the system's critical
// section instead: there std::mutex (mingw-w64's posix thread model) would be
// winpthreads' mutex, a pthreads layer built over the system's own calls.
static_assert(sizeof(std::mutex) <= 64 && alignof(std::mutex) <= 16);

namespace {
std::mutex& held(unsigned char* storage) {
    return *std::launder(reinterpret_cast<std::mutex*>(storage));
}
}  // namespace

Lock::Lock() noexcept { new (storage_) std::mutex; }
Lock::~Lock() { held(storage_).~mutex(); }
// std::mutex::lock throws only for a deadlock the caller made or for a system
// without threads; neither happens here, and a throw would end the process.
void Lock::lock() noexcept { held(storage_).lock(); }
void Lock::unlock() noexcept { held(storage_).unlock(); }

}  // namespace linkrate::platform
