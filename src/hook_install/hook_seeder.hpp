// Turning the hooks a developer already configured for Claude Code into the project's hook
// definitions when the project is imported, so that they show up (and can be installed into other
// agents) without being typed again.
//
// Reads ".claude/settings.local.json", else ".claude/settings.json", under the root (never through
// a link), maps the native events it knows, leaves out Kestrune's own recorder and reader commands
// and inserts one definition per (event, command) pair the project does not hold yet. Runs on the
// caller's connection, under the lock the caller holds. Log target
// "kestrune_lib::services::hook_seeder".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::hook_install {

struct SeedHook {
    std::string name;
    std::string trigger_event;
    std::string action;
    std::optional<std::string> matcher;
    bool operator==(const SeedHook&) const = default;
};

// The hooks a settings text holds, in the order they would be seeded; none for a text that is not
// a JSON object with a `hooks` object.
std::vector<SeedHook> hooks_in_settings(const std::string& text);

// The number of definitions inserted. Missing files, folders in their place and texts of another
// shape give 0; a file that exists but cannot be read, and a failed listing or insert, fail (rows
// inserted before a failed insert stay).
Result<std::uint64_t> seed_hooks_from_settings(db::Connection& connection, const std::string& project_id,
                                               const std::filesystem::path& root);

}  // namespace kestrune::hook_install
