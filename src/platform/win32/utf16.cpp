#include "platform/win32/utf16.h"

#include <new>

#include "platform/win32/system_headers.h"

namespace linkrate::platform {

bool utf8_to_utf16(const char* text, std::wstring* out) {
    out->clear();
    // With MB_ERR_INVALID_CHARS an invalid sequence fails the conversion
    // instead of turning into U+FFFD; a name that cannot be read resolves
    // to nothing rather than to some other name.
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    if (length <= 0) return false;
    try {
        out->resize(static_cast<std::size_t>(length));
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, out->data(), length) !=
        length) {
        out->clear();
        return false;
    }
    out->pop_back();  // the NUL that the count included
    return true;
}

}  // namespace linkrate::platform
