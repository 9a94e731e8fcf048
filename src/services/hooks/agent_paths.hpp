// How the hook intake reads the paths agents report: the project root of a call, the agent's
// working folder, and project-relative file paths, under one POSIX path policy.
//
// Policy: components compare exactly (case-sensitive, byte for byte); "." and ".." are applied
// lexically before anything touches the disk; containment is decided on canonical paths (links
// resolved by realpath), so a link that leads out of the project root leads out of the answer.
// Refused outright: a text holding a control character (C0, DEL, C1), U+061C, U+200E/F,
// U+2028–U+202E or U+2066–U+2069 (line separators and bidirectional marks that make a path read
// differently than it is), a text that is not UTF-8, a text beginning with "//", and a relative
// result over kMaxRelativePathBytes bytes. Every refusal is a plain none; nothing here writes,
// logs or throws. Any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::services::hooks {

inline constexpr std::size_t kMaxRelativePathBytes = 1024;

// The project root of one admitted hook call, both forms absolute and without a trailing '/'.
struct ProjectRootPaths {
    std::string canonical;  // as realpath resolves it
    std::string lexical;    // as configured, lexically normalised
};

// True for a text holding a refused character (see above) or bytes that are not UTF-8.
bool has_refused_char(std::string_view text);
// True when the text begins with two '/'.
bool starts_with_double_separator(std::string_view text);

// "." dropped, ".." applied, repeated and trailing '/' dropped. None when a ".." has nothing to
// remove or leaves a relative path empty; "." alone gives "".
std::optional<std::string> lexical_normalize(std::string_view path);

// True when both are absolute and `path`'s components begin with all of `root`'s, compared
// exactly; a root holding "." or ".." never matches.
bool path_starts_with_root(std::string_view root, std::string_view path);
// Under the canonical or the lexical form of the root.
bool path_under_project_root(const ProjectRootPaths& roots, std::string_view path);

// realpath of the path, or none.
std::optional<std::string> canonicalize(const std::string& path);
// realpath of the path; when it does not exist, realpath of its nearest existing ancestor
// followed by the missing names. Never climbs out of the project root.
std::optional<std::string> canonicalize_allowing_missing(const ProjectRootPaths& roots, std::string_view path);

// The project root of a configured root text: absolute, not "//", an existing folder.
std::optional<ProjectRootPaths> project_root_paths(std::string_view configured_root);

// The project-relative form ('/' separators, 1 to kMaxRelativePathBytes bytes, no "." or "..")
// of a path an agent reported, absolute or relative to `cwd` (which may be empty), when it names a
// place inside the canonical root. With `allow_missing` a path whose tail does not exist yet is
// still answered (its existing part in canonical form, the rest as reported).
std::optional<std::string> repo_relative_path(const ProjectRootPaths& roots, std::string_view cwd,
                                              std::string_view path, bool allow_missing);

// The agent's working folder, lexically normalised (not canonical), when it is an existing
// folder inside the canonical root.
std::optional<std::string> resolve_agent_cwd(const ProjectRootPaths& roots, std::string_view folder);

}  // namespace kestrune::services::hooks
