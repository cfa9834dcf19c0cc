// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <memory>

#include "system/system.h"
#include "system/win32/text.h"

namespace linkrate_cli::sys {

std::FILE* open_file(const std::string& path, const char* mode) {
    return _wfopen(wide(path).c_str(), wide(mode).c_str());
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
