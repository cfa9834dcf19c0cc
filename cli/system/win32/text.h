// UTF-8 and UTF-16, between the program's texts and Windows' wide calls.
#pragma once

#include <string>

namespace linkrate_cli::sys {

// UTF-8 as UTF-16; a sequence that is not UTF-8 becomes U+FFFD.
std::wstring wide(const std::string& text);
// A NUL-terminated UTF-16 text as UTF-8.
std::string narrow(const wchar_t* text);

}  // namespace linkrate_cli::sys
