// The MCP transport migration marker: ~/.kestrune/migrated_mcp_http holds the program version
// whose boot last re-synchronised the agents' MCP configurations.
//
// A marker that does not hold the running version (missing, unreadable, not UTF-8, or another
// version once white space is trimmed) asks boot to force the re-synchronisation; boot then
// rewrites it. Without a profile folder there is no marker, and no migration is forced.
// Plain file calls; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::startup {

inline constexpr const char* kMigrationMarkerFileName = "migrated_mcp_http";

// <profile>/.kestrune/migrated_mcp_http; none when the profile folder cannot be resolved.
std::optional<std::filesystem::path> migration_marker_path();

// True unless the file reads as valid UTF-8 whose text, with Unicode white space trimmed at both
// ends, is exactly `version`.
bool marker_is_stale(const std::filesystem::path& marker, std::string_view version);

// Replaces the marker with `version` (no line end), creating its folder when missing.
Result<void> write_migration_marker(const std::filesystem::path& marker, std::string_view version);

}  // namespace kestrune::startup
