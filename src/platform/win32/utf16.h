// Texts of the library's callers, UTF-8 on every system, as the wide
// functions of Windows take them.
#pragma once

#include <string>

namespace linkrate::platform {

// The NUL-terminated UTF-8 text `text` as UTF-16 in *out. False, with *out
// empty, when `text` is not valid UTF-8 (a stray, truncated or overlong
// sequence, or an encoded surrogate) or there is no memory for it.
bool utf8_to_utf16(const char* text, std::wstring* out);

}  // namespace linkrate::platform
