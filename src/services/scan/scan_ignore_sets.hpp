// The two sets of folder names a project scan skips. The full set adds the names that the root's
// ".gitignore" gives to the built-in names and the nested checkout names; the documents set leaves
// the ".gitignore" names out, so that documents, agent instructions and CI files inside folders a
// project keeps out of git (generated docs, local notes) are still found.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "services/scan/scan_types.hpp"

namespace kestrune::services::scan {

// The folder names of a ".gitignore" text: each line trimmed, comments ('#'), negations ('!') and
// lines holding '*' left out, leading and trailing '/' removed. A line with an inner '/' is kept
// whole (it can never equal one path segment).
std::set<std::string> gitignore_folder_names(std::string_view text);

struct ScanIgnoreSets {
    IgnoredNames full;
    IgnoredNames documents;
};

// Reads only the root's own ".gitignore" (a missing, linked, unreadable or non-UTF-8 file gives no
// names) and walks the root for nested checkouts in vendor-code folders.
ScanIgnoreSets build_scan_ignore_sets(const std::filesystem::path& root);

}  // namespace kestrune::services::scan
