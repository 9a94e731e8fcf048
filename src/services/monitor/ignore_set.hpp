// Which project-relative paths are noise: the ignore policy of one project root, the test for the
// files that define it, and the folder names that the topology and scan walks never enter.
//
// An `IgnoreSet` holds two parts: the built-in globs (case-sensitive, `*` crosses `/`, tested on
// the whole path) and the root's gitignore rules from ".gitignore" and ".git/info/exclude"
// (case-insensitive, `*` stays inside one component, an unclosed `[` is literal; git's global
// excludes are not read, and nested ".gitignore" files only by `is_ignored_by_nested_gitignore`). A built set is immutable and may be
// shared by threads; a change of rules builds a new set. Paths are `/`-separated and taken byte
// for byte: a backslash is part of a Linux file name.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "util/glob/gitignore.hpp"
#include "util/glob/glob.hpp"

namespace kestrune::services::monitor {

// What the rules of one root may cost: each ignore file is read up to `kMaxIgnoreFileBytes` (to its
// last whole line), and the first `kMaxIgnoreRules` rule lines of the two files together apply;
// blank and comment lines are free. A WARN names a file cut short.
inline constexpr std::size_t kMaxIgnoreFileBytes = 512 * 1024;
inline constexpr std::size_t kMaxIgnoreRules = 5000;

struct IgnoreSet {
    util::glob::GlobSet builtin;
    util::glob::Gitignore gitignore;
};

// The 28 built-in patterns, in their order.
const std::vector<std::string_view>& builtin_ignore_globs();

// Never fails: a part that cannot be built is left empty with a warning, unreadable or partly
// unparsable ignore files keep the lines that parsed (reported at debug level).
IgnoreSet build_ignore_set(const std::filesystem::path& root);

// Leading "./" are removed; the empty path is never ignored. The built-in globs are tried first;
// an absolute path goes no further. Then every ancestor folder, top down, against the gitignore
// rules as a folder (an ignored ancestor wins over a later "!" rule for the file), then the path
// itself with the caller's folder flag.
bool is_ignored(const IgnoreSet& set, std::string_view relative_path, bool is_dir);

// `is_ignored` for an entry whose parent folder is already known not to be ignored (a walk that
// prunes ignored folders): the ancestors need no second test. Same answer as `is_ignored`.
bool is_ignored_in_kept_folder(const IgnoreSet& set, std::string_view relative_path, bool is_dir);

// Whether the ".gitignore" of a folder between `root` and the path (read from disk now; the root's
// own is the set's) ignores it, matched relative to that folder: tools put one inside the cache
// folder they make (".pytest_cache/.gitignore" holds "*"), after the watcher has seen the folder.
// A file is read up to `kMaxIgnoreFileBytes`; one that cannot be read ignores nothing.
bool is_ignored_by_nested_gitignore(const std::filesystem::path& root, std::string_view relative_path, bool is_dir);

// The rules of one nested ".gitignore" (`file`), matched with `is_ignored` on paths relative to its
// folder; none when it is no readable file or holds no rule.
std::optional<IgnoreSet> nested_ignore_set(const std::filesystem::path& file);

// Whether `changed` is the root's ".gitignore" or ".git/info/exclude", as written or once both
// sides are resolved through the file system (a path that no longer resolves does not match).
bool is_ignore_policy_file(const std::filesystem::path& changed, const std::filesystem::path& root);

// The 35 folder names that the topology and scan walks skip (exact, case-sensitive).
const std::set<std::string>& default_ignored_dirs();
// The defaults plus `extra`, each name once.
std::set<std::string> skipped_dir_names(const std::set<std::string>& extra);

}  // namespace kestrune::services::monitor
