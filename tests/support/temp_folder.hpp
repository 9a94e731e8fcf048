// Test support: the one temporary folder of the tests, removed with everything in it when its
// owner goes out of scope, and the two file-system probes tests use with it (file modes, umask).
//
// Free of GoogleTest so that benchmarks can use it too: a folder that cannot be made throws
// std::system_error, which a test reports as a failure with the reason.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace kestrune::testing {

class TempFolder {
public:
    // Creates "<system temp folder>/kestrune-<label>-XXXXXX", mode 0700.
    explicit TempFolder(std::string_view label = "test") {
        std::string pattern =
            (std::filesystem::temp_directory_path() / ("kestrune-" + std::string(label) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
        }
        path_ = pattern;
    }
    ~TempFolder() {
        if (path_.empty()) return;
        std::error_code ignored;
        make_removable(path_);
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(TempFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    TempFolder& operator=(TempFolder&&) = delete;
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

    // Names of the entries directly inside the folder that begin with `prefix`, sorted.
    std::vector<std::string> names_starting(std::string_view prefix) const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path_)) {
            std::string name = entry.path().filename().string();
            if (name.starts_with(prefix)) names.push_back(std::move(name));
        }
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    // Tests take permissions away to provoke failures; give the owner back every folder so that
    // nothing is left behind. Symbolic links are not followed out of the folder.
    static void make_removable(const std::filesystem::path& dir) {
        std::error_code ec;
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec)) make_removable(it->path());
        }
    }

    std::filesystem::path path_;
};

// The permission bits of a file (0 when it cannot be read).
inline mode_t file_mode(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Sets a umask for the scope, so that a test proves modes are fixed at creation whatever it is.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t previous_;
};

}  // namespace kestrune::testing
