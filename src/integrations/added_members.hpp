// What Kestrune added to the agent files it shares with the developer, so that a disconnect takes
// out exactly that and never something the developer wrote: an empty `"mcpServers": {}` or
// `"hooks": {}` of theirs reads the same as one Kestrune put in, and only a note made when it went in
// tells them apart.
//
// The note is Kestrune's own file `.kestrune/agent-files.json` under the project root:
//   {"files": {"<relative path>": {"added": [["hooks", "SessionStart"], ...], "created": true}},
//    "version": 1}
// A connect notes, after its write, the object members it put in where the file had none (as key
// paths from the root, with every member inside them) and whether it made the file; later connects
// add to the note and never take from it. A disconnect removes a noted member only while it holds
// nothing (the developer may have put their own entries in it since), deletes the file only when
// Kestrune made it and nothing is left, and then forgets the file. Without a note (one lost, or a
// file connected by an older version) nothing beyond Kestrune's own entries is removed.
//
// The note is written through the confined writer like every file under the root; it holds paths
// and key names only, never a value of the developer's.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "integrations/agent_file_writer.hpp"
#include "integrations/ordered_json.hpp"

namespace kestrune::integrations {

// The note, relative to the project root.
inline constexpr std::string_view kAddedMembersNote = ".kestrune/agent-files.json";

struct AddedMembers {
    bool created_file = false;
    std::vector<std::vector<std::string>> members;  // key paths from the root
};

// Notes what a connect put into the file at `relative` under the root: `before` is the value it
// read (null when the file was missing), `after` the value it wrote. A note that cannot be kept
// gives the warning "could not note what Kestrune added to <path>: <error>"; the connect goes on.
void note_added_members(const std::filesystem::path& root, std::string_view relative, const nlohmann::json* before,
                        const nlohmann::json& after, std::vector<std::string>& warnings);
void note_added_members(const std::filesystem::path& root, std::string_view relative, const OrderedJson* before,
                        const OrderedJson& after, std::vector<std::string>& warnings);

// Notes that Kestrune made the file at `relative` (a text file it shares, such as `.gitignore`).
IntegrationResult<void> note_created_file(const std::filesystem::path& root, std::string_view relative);

// A line Kestrune added to a text file it shares (a `.gitignore` entry): noted under the file as a
// one-key path, so that a removal takes out only lines a connect put there and never the same
// line the team had committed before it.
IntegrationResult<void> note_added_line(const std::filesystem::path& root, std::string_view relative,
                                        std::string_view line);
bool line_was_added(const std::filesystem::path& root, std::string_view relative, std::string_view line);
// Forgets the line once it went; the file's note goes when nothing else is noted for it.
void forget_added_line(const std::filesystem::path& root, std::string_view relative, std::string_view line);

// What the connects noted for the file; nothing noted when there is no note or it cannot be read.
AddedMembers added_members(const std::filesystem::path& root, std::string_view relative);
// Whether the note is there to read: false once a clean of the ignored files or the developer took
// it away, or left it unreadable.
bool added_members_noted(const std::filesystem::path& root);

// Takes the noted members out of `value` where they hold nothing (no value at any depth but empty
// objects and arrays; a noted scalar always goes), the deepest first. True when one went.
bool drop_added_members(nlohmann::json& value, const AddedMembers& added);
bool drop_added_members(OrderedJson& value, const AddedMembers& added);

// Whether the value holds nothing of the developer's: null, or objects and arrays that hold
// nothing at any depth.
bool holds_nothing(const OrderedJson& value);

// Deletes the note when it is a plain file that no longer reads as a note (the developer broke
// it): nothing can be taken from it any more, and a disconnect that went on without it leaves none
// of the program's entries behind, its list of them included. A note that is missing, reads, or is
// not a plain file is left as it is.
void forget_unreadable_note(const std::filesystem::path& root);

// Forgets the file; the note goes when nothing is left in it, and `.kestrune` with it when that
// folder is left empty.
void forget_added_members(const std::filesystem::path& root, std::string_view relative);

// What a connect makes, so that the disconnect takes away what it made and left empty. Before the
// connect: the agent's files (absolute, below the root) and the folders on their way that are not
// there yet, as relative paths with "/" separators; `.kestrune`, where the note lives, is left
// out. A folder is noted under its path with a final "/".
struct AbsentEntries {
    std::vector<std::string> files;
    std::vector<std::string> folders;
};
AbsentEntries absent_entries(const std::filesystem::path& root, const std::vector<std::filesystem::path>& files);
// After a connect that went through: notes those that are there now as Kestrune's making.
void note_made_entries(const std::filesystem::path& root, const AbsentEntries& absent,
                       std::vector<std::string>& warnings);
// After a disconnect: deletes each of the files Kestrune made that holds nothing any more (blank
// text, or JSON of empty objects and arrays), then each folder on their way that it made and that
// is empty, deepest first, and forgets them. Failures become warnings.
void remove_made_and_left_empty(const std::filesystem::path& root, const std::vector<std::filesystem::path>& files,
                                std::vector<std::string>& warnings);

}  // namespace kestrune::integrations
