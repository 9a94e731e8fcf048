// Canonical forms of paths: what the file system says a path names when it can answer, and a
// purely lexical form when it cannot.
//
// Linux rules: names are kept byte for byte (a backslash inside a name is part of the name, never a
// separator), letter case is never folded, and there are no drive or UNC forms. Pure apart from
// the realpath(3) call; any thread may call these.
#pragma once

#include <filesystem>
#include <optional>

namespace kestrune::platform {

// realpath(3) of an absolute path (links resolved); none for a relative path and for a path that
// cannot be resolved (missing, no access).
std::optional<std::filesystem::path> resolve_path(const std::filesystem::path& path);

// The path rebuilt from its components without touching the disk: a leading "/" kept once, a
// leading "." kept, ".." kept as written (never resolved), empty and interior "." components and
// a trailing separator dropped.
std::filesystem::path lexical_path(const std::filesystem::path& path);

// `resolve_path` when it succeeds, otherwise `lexical_path`.
std::filesystem::path canonical_path(const std::filesystem::path& path);

}  // namespace kestrune::platform
