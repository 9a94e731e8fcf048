// Reading the files of a project folder for drift work. The folder is resolved once (links on its
// own path are followed, as the walk does); below it nothing is reached through a link, so a file
// swapped for a link after the walk saw it is not read through it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::platform {
class ConfinedDir;
}

namespace kestrune::services::drift {

class RepoFiles {
public:
    // Invalid "repo path does not exist or is not a directory: {root}" when the folder cannot be
    // resolved, opened or listed.
    static Result<RepoFiles> open(const std::filesystem::path& root);

    RepoFiles(RepoFiles&&) noexcept;
    RepoFiles& operator=(RepoFiles&&) noexcept;
    ~RepoFiles();

    // SHA-256 of the regular file at `relative` as 64 lower-case hexadecimal characters, read in
    // fixed-size chunks; none when it cannot be opened or read.
    std::optional<std::string> sha256_hex(std::string_view relative) const;

    // The whole content of the regular file at `relative` when it is at most `max_bytes` long and
    // valid UTF-8; none otherwise.
    std::optional<std::string> read_text(std::string_view relative, std::size_t max_bytes) const;

private:
    explicit RepoFiles(std::unique_ptr<platform::ConfinedDir> root);
    std::unique_ptr<platform::ConfinedDir> root_;
};

// The error of a folder that a check or a capture cannot walk.
AppError repo_path_error(const std::filesystem::path& root);

}  // namespace kestrune::services::drift
