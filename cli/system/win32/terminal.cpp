// clang-format off
#include <windows.h>
// clang-format on

#include "system/system.h"

namespace linkrate_cli::sys {
namespace {

// The console's width in columns, or 0 when `handle` is no console.
std::size_t console_columns(DWORD which) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(which), &info) == 0) return 0;
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    return columns > 0 ? static_cast<std::size_t>(columns) : 0;
}

}  // namespace

bool stderr_is_terminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

std::size_t stderr_columns() {
    const std::size_t columns = console_columns(STD_ERROR_HANDLE);
    return columns > 0 ? columns : 80;
}

std::size_t stdout_columns() { return console_columns(STD_OUTPUT_HANDLE); }

bool stderr_takes_vt() {
    // Asked once: a console that takes VT sequences keeps the mode.
    static const bool takes = [] {
        HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
        DWORD mode = 0;
        if (GetConsoleMode(handle, &mode) == 0) return false;
        if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
        return SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
    }();
    return takes;
}

void write_stderr(const char* text, std::size_t size) {
    HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    std::size_t done = 0;
    while (done < size) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(size - done > 65536 ? 65536 : size - done);
        if (WriteFile(handle, text + done, chunk, &written, nullptr) == 0 || written == 0) return;
        done += written;
    }
}

}  // namespace linkrate_cli::sys
