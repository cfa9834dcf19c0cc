#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "system/system.h"

namespace linkrate_cli::sys {
namespace {

bool absolute(const char* path) { return path != nullptr && path[0] == '/'; }

// The user's home folder from the password database, for when $HOME is unset
// or not absolute (a service started without it, say).
std::string home_from_passwd() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0) size = 16384;
    std::vector<char> buffer(static_cast<std::size_t>(size));
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || !absolute(found->pw_dir)) {
        return {};
    }
    return found->pw_dir;
}

bool is_directory(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::FILE* open_file(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

std::string state_directory() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (absolute(state)) return state;
    const char* env_home = std::getenv("HOME");
    const std::string home = absolute(env_home) ? std::string(env_home) : home_from_passwd();
    if (home.empty()) return {};
    return home + (home.back() == '/' ? "" : "/") + ".local/state";
}

bool make_private_directories(const std::string& path, std::string& error) {
    if (path.empty()) {
        error = "the folder's name is empty";
        return false;
    }
    // Each folder from the top down: "a", "a/b", "a/b/c" (the root is there).
    for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string folder = path.substr(0, end);
        if (!folder.empty() && folder.back() != '/' && mkdir(folder.c_str(), 0700) != 0) {
            const int failure = errno;
            if (failure != EEXIST || !is_directory(folder)) {
                error = "cannot create the folder " + folder + ": " +
                        (failure == EEXIST ? "a file of that name is in the way"
                                           : std::strerror(failure));
                return false;
            }
        }
        if (end == std::string::npos) break;
    }
    return true;
}

std::vector<std::string> program_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

}  // namespace linkrate_cli::sys
