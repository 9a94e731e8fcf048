// Whether git tracks a file of a project: the check that keeps an access token out of a file that
// would be committed.
//
// The repository is found by searching upwards from the project root (across file-system
// boundaries), so a project that is a folder inside a repository is checked against that
// repository's index; the repository found is then opened at exactly that place.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "integrations/agent_file_writer.hpp"

namespace kestrune::integrations {

// The path as the index names it: components split at "/" and "\", empty and "." ones dropped,
// joined with "/"; none for a ".." or when nothing is left.
std::optional<std::string> normalize_repo_path(std::string_view relative);

// True when the index holds the file at stage 0, or any entry equal to it ignoring ASCII case.
// False without a repository, for a bare one, or when the root lies outside the work tree.
// A repository that cannot be read gives GitUnreadable.
IntegrationResult<bool> is_tracked_by_git(const std::filesystem::path& root, std::string_view relative);

// Whether git ignores the file as its own rules stand (every .gitignore on the way, negations
// included, the repository's exclude file and the user's global one), as `git add -A` judges it.
// None without a repository, for a bare one, or when the root lies outside the work tree. A
// repository that cannot be read gives GitUnreadable.
IntegrationResult<std::optional<bool>> is_ignored_by_git(const std::filesystem::path& root, std::string_view relative);

// True when the index holds the file at stage 0 and its staged bytes contain `text` (a token
// staged by a `git add`); false without such an entry. A repository that cannot be read gives
// GitUnreadable.
IntegrationResult<bool> staged_copy_holds(const std::filesystem::path& root, std::string_view relative,
                                          std::string_view text);

// The plain files below the root, relative to it, that hold `text` and that `git add -A` would stage:
// not ignored by git's rules (asked of git for every folder and file on the way; a folder whose
// .gitignore is not a plain file is not entered, as git itself would wait on it), and new or changed
// since the index when tracked. Links are not followed, nested repositories and `.git` not entered,
// and files over the agents' size limit not read. Empty without a repository or when the root lies
// outside its work tree; a repository that cannot be read gives GitUnreadable.
IntegrationResult<std::vector<std::string>> stageable_files_holding(const std::filesystem::path& root,
                                                                   std::string_view text);

// The files below the root, relative to it, whose bytes in git's index hold `text` and differ from
// the last commit's (every entry before the first commit): what a `git add` staged for the next
// commit, whatever the working file holds now or whether it is still there. Links, submodules and
// entries over the agents' size limit are not read. Empty without a repository or when the root lies
// outside its work tree; a repository that cannot be read gives GitUnreadable.
IntegrationResult<std::vector<std::string>> staged_files_holding(const std::filesystem::path& root,
                                                                 std::string_view text);

// The files below the root, relative to it, that the last commit holds with `text` in their bytes,
// whatever the index or the working file hold now: a commit keeps what it took. Of the root's own
// entries only those whose name `considered` takes are read, with everything below them (a commit
// can hold far more than a road out should read); links, submodules and files over the agents'
// size limit are not read. Empty before the first commit, without a repository or when the root
// lies outside its work tree; a repository that cannot be read gives GitUnreadable.
IntegrationResult<std::vector<std::string>> committed_files_holding(
    const std::filesystem::path& root, std::string_view text, const std::function<bool(std::string_view)>& considered);

// TokenFileTracked (file: the normalised path, agent) when git tracks the file; the check's error
// when it fails.
IntegrationResult<void> refuse_tracked_token_file(const std::filesystem::path& root, std::string_view relative,
                                                  std::string_view agent);

// The root's place inside the repository that contains it ("sub/dir", "/" separators) when the
// root is a folder below the work tree's top; none at the top, outside any repository, or when the
// repository cannot be examined (agents that load files from the top then go on as if at the top).
std::optional<std::string> folder_inside_repo(const std::filesystem::path& root);

}  // namespace kestrune::integrations
