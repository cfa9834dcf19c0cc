/*
 * Turns a UTF-8 host name into ASCII through UTF-16 and the system's IDN conversion, then back to
 * UTF-8 in the caller's buffer.
 */
#include <string>

#include "platform/platform.h"
#include "platform/win32/system_headers.h"
#include "platform/win32/utf16.h"

namespace linkrate::platform {

// The system's own conversion, which Windows' resolver uses too.
bool host_to_ascii(const char* host, char* out, std::size_t size) {
    std::wstring wide;
    if (!utf8_to_utf16(host, &wide)) return false;
    wchar_t ace[256];
    if (IdnToAscii(0, wide.c_str(), -1, ace, static_cast<int>(std::size(ace))) <= 0) return false;
    // A length of -1 carries the NUL through, so out ends terminated; a result longer than size
    // bytes gives 0, hence false.
    return WideCharToMultiByte(CP_UTF8, 0, ace, -1, out, static_cast<int>(size), nullptr, nullptr) >
           0;
}

}  // namespace linkrate::platform
