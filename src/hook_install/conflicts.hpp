// Two read-only looks at the hook entries of the agents' JSON files:
// - collisions: entries the developer wrote whose command is one Kestrune is about to install
//   (an install that would add a second copy writes nothing and says why);
// - stale commands: entries Kestrune wrote whose program is gone from the absolute path the
//   command names (say, a Node.js that was moved), found when a project is activated.
// Neither writes anything nor fails: a missing or unreadable file, or one that is not JSON, simply
// has nothing to report.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::hook_install {

// Drops leading white space and the quotes around a leading quoted program path, so that
// `"C:\tools\lint.exe" --fix` and `C:\tools\lint.exe --fix` compare equal.
std::string normalize_hook_command(std::string_view command);

// "<event>: <command as written>" per untagged entry whose command equals one of `commands`.
// Both layouts are read: event arrays under a `hooks` object, then top-level arrays (Cursor).
std::vector<std::string> find_user_hook_collisions(const std::string& existing, const std::vector<std::string>& commands);

struct HookConflict {
    std::string agent_id;        // "claude-code", "cursor" or "gemini"
    std::string config_file;     // absolute path of the file scanned
    std::string stale_command;   // the whole command as written
    bool operator==(const HookConflict&) const = default;
};

std::vector<HookConflict> find_stale_hook_commands(const std::filesystem::path& root);

}  // namespace kestrune::hook_install
