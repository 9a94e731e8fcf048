// File writes for files the program owns: atomic replacement with a mode fixed at creation.
//
// `write_file_atomic` creates a uniquely named temporary file in the target's folder with
// O_EXCL and the given mode, writes, fsyncs, renames it over the target and fsyncs the folder. On
// any failure the temporary file is removed and the target is left as it was.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "core/app_error.hpp"

namespace kestrune::platform {

inline constexpr mode_t kSecretFileMode = 0600;
inline constexpr mode_t kSecretDirMode = 0700;

Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes, mode_t mode = kSecretFileMode);

// The step of an atomic replacement that failed, for callers whose error texts name it.
enum class ReplaceStep { WriteTemp, Rename };
struct ReplaceFailure {
    ReplaceStep step;
    core::IoError error;
};

// `write_file_atomic` through a temporary file the caller names (same folder as `target`). A
// temporary file that already exists is not touched: creation fails with EEXIST in `error`.
std::expected<void, ReplaceFailure> replace_file_via(const std::filesystem::path& temp,
                                                     const std::filesystem::path& target, std::string_view bytes,
                                                     mode_t mode = kSecretFileMode);

// Creates the folder and its missing parents; newly created folders get `mode` (existing ones are
// left as they are). Fails when the path exists and is not a folder.
Result<void> create_dirs(const std::filesystem::path& dir, mode_t mode = kSecretDirMode);

// Reads a whole file. An `Io` error carries errno (ENOENT for a missing file).
Result<std::string> read_file(const std::filesystem::path& path);

// Whether the regular file at `path` (not followed when it is a link) refuses to be replaced or
// changed whatever its permission bits say: marked immutable or append-only. False when it is
// missing, not a regular file, or its flags cannot be read.
bool is_immutable_file(const std::filesystem::path& path);

// Writes every byte to an open descriptor, resuming after short writes and EINTR. False on the
// first other failure, with errno left as write(2) set it; how much was written is then unknown.
bool write_all_fd(int fd, std::string_view bytes);

}  // namespace kestrune::platform
