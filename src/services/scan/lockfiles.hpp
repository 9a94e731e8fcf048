// The lock file that pins a manifest's dependencies, found beside the manifest.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "services/scan/scan_files.hpp"

namespace kestrune::services::scan {

// The name, as spelled on disk, of the first lock file of `manifest_name`'s kind (names compared
// ignoring ASCII case, tried in the kind's order: "package-lock.json" before "yarn.lock") that is a
// plain file among `entries`, the listing of the manifest's folder. None for a manifest kind
// without lock files ("requirements.txt") or when no such file stands there; a folder named like a
// lock file does not count.
std::optional<std::string> find_lockfile(std::span<const DirEntry> entries, std::string_view manifest_name);

}  // namespace kestrune::services::scan
