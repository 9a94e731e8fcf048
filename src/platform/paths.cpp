/*
 * Turns environment variables and the passwd entry into per-user folder paths, asking again at
 * each call. The data and state folders share one helper, which takes the XDG variable first and
 * builds on the profile folder only when that gives no path. An empty optional means no usable
 * path was found.
 */
#include "platform/paths.hpp"

#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kestrune::platform {
namespace {

// An absolute path from the variable, or none when it is unset, empty or relative.
std::optional<std::filesystem::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    std::filesystem::path path(value);
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

std::optional<std::filesystem::path> passwd_home() {
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it has no fixed size to suggest; the buffer is then 16384 bytes.
    std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // A user without a passwd entry yields 0 with `found` null, so both are checked.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return std::nullopt;
    if (found->pw_dir == nullptr || found->pw_dir[0] != '/') return std::nullopt;
    return std::filesystem::path(found->pw_dir);
}

std::optional<std::filesystem::path> xdg_or_profile(const char* variable, const char* first, const char* second) {
    if (auto path = absolute_env(variable)) return path;
    auto profile = profile_dir();
    if (!profile) return std::nullopt;
    return *profile / first / second;
}

}  // namespace

std::optional<std::filesystem::path> profile_dir() {
    if (auto home = absolute_env("HOME")) return home;
    return passwd_home();
}

std::optional<std::filesystem::path> roaming_app_data_dir() { return xdg_or_profile("XDG_DATA_HOME", ".local", "share"); }

std::optional<std::filesystem::path> local_app_data_dir() { return xdg_or_profile("XDG_STATE_HOME", ".local", "state"); }

std::optional<std::filesystem::path> runtime_dir() {
    auto path = absolute_env("XDG_RUNTIME_DIR");
    if (!path) return std::nullopt;
    struct stat st {};
    // stat follows symbolic links, so a link to a folder is accepted.
    if (::stat(path->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return path;
}

}  // namespace kestrune::platform
