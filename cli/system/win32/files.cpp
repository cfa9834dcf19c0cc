// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <cstdlib>
#include <memory>

#include "system/system.h"
#include "system/win32/text.h"

namespace linkrate_cli::sys {

std::FILE* open_file(const std::string& path, const char* mode) {
    return _wfopen(wide(path).c_str(), wide(mode).c_str());
}

std::string state_directory() {
    const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
    return local != nullptr ? narrow(local) : std::string();
}

bool make_private_directories(const std::string& path, std::string& error) {
    if (path.empty()) {
        error = "the folder's name is empty";
        return false;
    }
    // Each folder from the top down, at either kind of slash; a drive ("C:")
    // or the root is there already.
    for (std::size_t end = path.find_first_of("/\\", 1);;
         end = path.find_first_of("/\\", end + 1)) {
        const std::string folder = path.substr(0, end);
        const bool drive = folder.size() == 2 && folder[1] == ':';
        if (!folder.empty() && !drive && folder.back() != '/' && folder.back() != '\\' &&
            CreateDirectoryW(wide(folder).c_str(), nullptr) == 0) {
            const DWORD failure = GetLastError();
            const DWORD attributes = GetFileAttributesW(wide(folder).c_str());
            if (failure != ERROR_ALREADY_EXISTS || attributes == INVALID_FILE_ATTRIBUTES ||
                (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                error = "cannot create the folder " + folder + " (error " +
                        std::to_string(failure) + ")";
                return false;
            }
        }
        if (end == std::string::npos) break;
    }
    return true;
}

namespace {

struct LocalFreer {
    void operator()(wchar_t** block) const { LocalFree(block); }
};

}  // namespace

std::vector<std::string> program_arguments(int argc, char** argv) {
    int count = 0;
    const std::unique_ptr<wchar_t*, LocalFreer> wide_argv(
        CommandLineToArgvW(GetCommandLineW(), &count));
    if (!wide_argv) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) args.push_back(narrow(wide_argv.get()[i]));
    return args;
}

}  // namespace linkrate_cli::sys
