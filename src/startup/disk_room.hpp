// A start on a disk without room: whatever write of the start failed (a database's shared-memory
// index, its log, a migration), the failure is named for what it is, the full disk, with the folder
// and the room a start needs, so that the person reading it knows what brings a working start back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/app_error.hpp"

namespace kestrune::startup {

// What a start writes beside its databases before it serves: each database's shared-memory index
// (32 KiB), the first frames of its log, the start's queue file. A start with this much free in the
// data folder opens; one with less may not.
inline constexpr std::uint64_t kRoomToStartBytes = 1024 * 1024;

// `error` named as the full disk when `folder`'s file system has less than kRoomToStartBytes free
// (its own words kept at the end); none when there is room, and the failure is something else.
std::optional<AppError> disk_full_error(const std::filesystem::path& folder, const AppError& error);

}  // namespace kestrune::startup
