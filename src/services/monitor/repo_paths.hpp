// Path forms for comparing folders and for naming files relative to a project root.
//
// Linux rules: keys are canonical and case-sensitive (no case folding), names are kept byte for
// byte (a backslash inside a file name is part of the name, never a separator), and a name that
// is not valid UTF-8 is never turned into a lossy text here: `relative_path_in_root` gives such a
// path no relative form, `relative_path_in_canonical_root` gives its bytes. All functions are pure
// apart from the file-system reads named; any thread may call them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kestrune::services::monitor {

// The path with links resolved (realpath). When the path cannot be resolved (missing, no access),
// its lexical form: repeated and trailing separators and interior "." dropped, ".." kept as written.
std::filesystem::path canonical_path(const std::filesystem::path& path);

// The comparison form of a folder: `canonical_path` as text, trailing "/" removed ("/" for the
// root and for an empty path). Two folders are the same when their keys are equal byte for byte.
std::string normalized_path_key(const std::filesystem::path& path);

// `path` relative to `root` ("/"-separated, no leading "/"), or none. Both are resolved through
// the file system first; when `path` no longer exists and `allow_missing` is set, it is taken
// relative to the resolved root, or else to `root` as given. None as well for a path outside the
// root, the root itself, and a relative form that is not valid UTF-8.
std::optional<std::string> relative_path_in_root(const std::filesystem::path& path, const std::filesystem::path& root,
                                                 bool allow_missing);

// `relative_path_in_root` with the root already resolved by the caller (`canonical_root` from
// `canonical_path` of an existing folder), for callers that place many paths under one root; the
// relative form is given byte for byte, whether or not it is valid UTF-8.
std::optional<std::string> relative_path_in_canonical_root(const std::filesystem::path& path,
                                                           const std::filesystem::path& root,
                                                           const std::filesystem::path& canonical_root,
                                                           bool allow_missing);

// The rest of `path` after the folder `prefix` (both lexical, "/"-separated), or none when
// `path` is not strictly inside `prefix`.
std::optional<std::string> strip_folder_prefix(std::string_view path, std::string_view prefix);

}  // namespace kestrune::services::monitor
