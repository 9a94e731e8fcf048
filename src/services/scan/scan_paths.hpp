// The path rules that the project scan and the topology walk share: which relative paths a tree
// walk skips, and which nested git checkouts inside vendor-code folders add their names to the
// skipped folder names. Pure functions of their arguments and the file system; no database, no
// lock. Names compare byte for byte (case-sensitive); paths are '/'-separated.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace kestrune::services::scan {

// True when one of the path's '/'-separated segments (empty ones and the last included) is a name
// of `skipped` or is at least 7 bytes long and begins with "target-", or when the text after the
// path's last '.' is "tsbuildinfo" in any ASCII case.
bool is_ignored_scan_path(std::string_view relative_path, const std::set<std::string>& skipped);

// Walks `dir` (normally `root` itself, at depth 0) down to depth 4 and adds to `names` the folder
// name of every git checkout (a folder holding a ".git" entry) whose parent folder is one of the 18
// vendor-code folder names (vendor, third_party, "test repos", …). Links, the root's own ".git", the built-in skipped folder names and checkouts themselves
// are never entered; folders that cannot be listed are passed over. Never fails.
void collect_vendored_checkouts(const std::filesystem::path& root, const std::filesystem::path& dir,
                                std::set<std::string>& names, int depth = 0);

}  // namespace kestrune::services::scan
