// Kestrune's own entries in a project's .gitignore: each is one line directly below the marker line
// "# kestrune-managed", so that Kestrune adds and later removes exactly what it added and never a
// line the user wrote. The .gitignore read and written is the one at the project root, through the
// confined writer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "integrations/agent_file_writer.hpp"

namespace kestrune::integrations {

// The one .gitignore Kestrune edits, at the project root.
inline constexpr std::string_view kGitignore = ".gitignore";
inline constexpr std::string_view kGitignoreMarker = "# kestrune-managed";
// The envelope folder, and the older spelling it replaces.
inline constexpr std::string_view kHooksDirEntry = ".kestrune/hooks/";
inline constexpr std::string_view kOldHooksDirEntry = ".kestrune\\hooks\\";

// The program's own folder in a project. Nothing it writes there is meant for the repository (the
// plan's markdown, receipt exports, the envelopes, its notes of what the installs added), so each
// writer of a file in it first puts a .gitignore inside the folder that ignores everything there,
// itself included: the folder stays out of git without a line in the developer's own .gitignore.
inline constexpr std::string_view kProgramFolderEntry = ".kestrune/";
inline constexpr std::string_view kProgramFolderGitignore = ".kestrune/.gitignore";
inline constexpr std::string_view kProgramFolderGitignoreText = "# Written by Kestrune: nothing in this folder is meant for the repository.\n*\n";

enum class GitignoreOutcome : std::uint8_t { Unchanged, Written };

// Adds the marker and `entry` at the end unless some line, trimmed, already is `entry` (with or
// without the marker). The added lines end as the file's lines do (text_lines.hpp); a last line
// without an ending is ended first. A failure is also recorded in the calling thread's open
// failure collector.
IntegrationResult<GitignoreOutcome> add_gitignore_entry(const std::filesystem::path& root, std::string_view entry);

// Which managed entries a removal takes: only those a connect added (noted in added_members.hpp),
// so that the team's committed entries stay; or any, for the older spellings a start replaces.
enum class GitignoreRemoval : std::uint8_t { AddedByConnect, Any };

// Removes each marker line that is directly followed by `entry`, together with that line; the
// user's own line for the same entry (without the marker) stays. The lines kept are written back
// with the file's own line ending; a file Kestrune made (added_members.hpp) that is left empty is
// deleted.
IntegrationResult<GitignoreOutcome> remove_gitignore_entry(const std::filesystem::path& root, std::string_view entry,
                                                           GitignoreRemoval which = GitignoreRemoval::AddedByConnect);

// Whether the marker line directly followed by `entry` is there; false when unreadable.
bool gitignore_has_managed_entry(const std::filesystem::path& root, std::string_view entry);

// Writes the program folder's own .gitignore (left alone when it already holds exactly that) and
// takes out the root .gitignore's managed entry for the folder that earlier runs added, so the
// developer's file is given back as it was. A failure is also recorded in the calling thread's
// open failure collector.
IntegrationResult<GitignoreOutcome> keep_program_folder_out_of_git(const std::filesystem::path& root);

// Replaces the older envelope-folder entry by the current one.
IntegrationResult<GitignoreOutcome> ensure_hooks_dir_ignored(const std::filesystem::path& root);

// Collects, on the thread that opens it, the entries that could not be added while it is open, so a
// background pass can report them together. Opening one hides the thread's previous collector until
// this one goes.
class GitignoreFailureCollector {
public:
    GitignoreFailureCollector();
    ~GitignoreFailureCollector();
    GitignoreFailureCollector(const GitignoreFailureCollector&) = delete;
    GitignoreFailureCollector& operator=(const GitignoreFailureCollector&) = delete;

    // The entries recorded so far; the collector stays open and empty.
    std::vector<std::string> take();

private:
    std::optional<std::vector<std::string>> previous_;
};

}  // namespace kestrune::integrations
