/*
 * Tells a full disk from other start failures by measuring the folder's free space at that moment,
 * not by inspecting the error.
 */
#include "startup/disk_room.hpp"

#include <system_error>

#include <fmt/format.h>

namespace kestrune::startup {

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

std::string room(std::uint64_t bytes) {
    // Integer division rounds down: 1,535 bytes reads "1 KiB", and anything under 1,024 reads "0
    // KiB".
    if (bytes < kMiB) return fmt::format("{} KiB", bytes / 1024);
    return fmt::format("{:.1f} MiB", static_cast<double>(bytes) / static_cast<double>(kMiB));
}

}  // namespace

std::optional<AppError> disk_full_error(const std::filesystem::path& folder, const AppError& error) {
    std::error_code failed;
    const auto space = std::filesystem::space(folder, failed);
    // A failed query claims nothing about the disk; exactly 1 MiB available counts as room.
    if (failed || space.available >= kRoomToStartBytes) return std::nullopt;
    return AppError::unavailable(fmt::format(
        "the disk is full: {} has {} free, and Kestrune needs at least {} free there to open its databases. "
        "Free some room on that disk, then start Kestrune again. ({})",
        folder.string(), room(space.available), room(kRoomToStartBytes), error.to_string()));
}

}  // namespace kestrune::startup
