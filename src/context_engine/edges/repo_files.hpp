// The repository's file list for the derive context: every file below a canonical root that the
// scan path rules and the agent-artefact rules keep, as a root-relative '/'-separated path. Only
// names and metadata are read, never content.
//
// Linux rules. Names are kept byte for byte (a '\' is part of a name); an entry whose name is not
// UTF-8 is skipped with everything below it. Folders are entered without following a link, down
// to depth 16 below the root (so files 17 levels down are listed). A link to a folder is entered
// only when its canonical target lies inside the root and that folder has not been walked yet,
// under the link's own path; links wait until the plain tree is walked, so a folder reached both
// ways is listed under its real path. A link to anything else is listed only when its canonical
// target lies inside the root; a link that does not resolve is left out. An entry whose own
// metadata cannot be read is listed as a file. Folders that cannot be listed contribute nothing.
// Never fails.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace kestrune::context_engine::edges {

// Folders deeper than this below the root are not listed.
inline constexpr int kMaxRepoFileDepth = 16;

// `skipped`: the folder names the walk never enters (the built-in ones and nested checkouts).
std::vector<std::string> collect_repo_files(const std::filesystem::path& canonical_root,
                                            const std::set<std::string>& skipped);

}  // namespace kestrune::context_engine::edges
