/*
 * Keeps one version string in a file under the profile folder, for a later start to compare with
 * its own.
 */
#include "startup/migration_marker.hpp"

#include "platform/fs.hpp"
#include "platform/paths.hpp"
#include "util/text.hpp"

namespace kestrune::startup {

std::optional<std::filesystem::path> migration_marker_path() {
    auto profile = platform::profile_dir();
    if (!profile) return std::nullopt;
    return *profile / ".kestrune" / kMigrationMarkerFileName;
}

bool marker_is_stale(const std::filesystem::path& marker, std::string_view version) {
    auto text = platform::read_file(marker);
    if (!text || !util::text::is_valid_utf8(*text)) return true;
    // Only the file's text is trimmed: "1.2.0" plus a line end matches 1.2.0.
    return util::text::trim_unicode(*text) != version;
}

Result<void> write_migration_marker(const std::filesystem::path& marker, std::string_view version) {
    // A bare file name has an empty parent, so there is no folder to create.
    if (auto parent = marker.parent_path(); !parent.empty()) {
        if (auto made = platform::create_dirs(parent); !made) return made;
    }
    return platform::write_file_atomic(marker, version);
}

}  // namespace kestrune::startup
