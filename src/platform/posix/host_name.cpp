#include <idn2.h>

#include <cstring>

#include "platform/platform.h"

namespace linkrate::platform {

// libidn2, as the HTTP library uses it, but told that the name is UTF-8:
// the HTTP library's own conversion reads it in the process's locale, which
// a host may never have set (then no such name converts) or set to another
// encoding (then it converts to a wrong name). IDNA2008 with the
// non-transitional mapping first, the transitional one for a name that it
// refuses, as the HTTP library does.
bool host_to_ascii(const char* host, char* out, std::size_t size) {
    const auto* name = reinterpret_cast<const std::uint8_t*>(host);
    std::uint8_t* ace = nullptr;
    int rc = idn2_lookup_u8(name, &ace, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    if (rc != IDN2_OK) rc = idn2_lookup_u8(name, &ace, IDN2_NFC_INPUT | IDN2_TRANSITIONAL);
    if (rc != IDN2_OK) return false;
    const std::size_t length = std::strlen(reinterpret_cast<const char*>(ace));
    const bool fits = length < size;
    if (fits) std::memcpy(out, ace, length + 1);
    idn2_free(ace);
    return fits;
}

}  // namespace linkrate::platform
