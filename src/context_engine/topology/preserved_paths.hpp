// Which stored edges a pass keeps although it did not write them again: those whose source file
// it could not read this time.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::context_engine::topology {

// True when `path` is one of `unreadable_files`, or lies under one of `unreadable_dirs` (a folder
// covers what starts with it and a '/'; the empty path, the unreadable root, covers everything).
// Byte comparisons: "src/gen" covers "src/gen/a.rs", not "src/generated.rs".
bool is_preserved_path(const std::vector<std::string>& unreadable_dirs, const std::set<std::string>& unreadable_files,
                       std::string_view path);

}  // namespace kestrune::context_engine::topology
