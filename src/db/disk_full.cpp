/*
 * Asks the file system, without throwing, how much room a database's disk has left.
 */
#include "db/disk_full.hpp"

#include <filesystem>
#include <system_error>

namespace kestrune::db {

DiskRoom disk_room_of(std::string_view database_file) {
    const auto folder = std::filesystem::path(database_file).parent_path();
    std::error_code unknown;
    const auto space = std::filesystem::space(folder, unknown);
    // A failed query fills `space` with its largest values, hence the explicit 0.
    return {folder.string(), unknown ? std::uint64_t{0} : static_cast<std::uint64_t>(space.available)};
}

}  // namespace kestrune::db
