// Which folder a project's agents were connected in, by the folder's identity (device and inode)
// rather than its path. A folder renamed away, with a fresh clone made at the old path, leaves the
// path the same and the folder another: a road out there would write the developer's old files
// into a folder that never had them, and answer as released while the renamed folder keeps the
// connection and the project's token. One note per project lives in the program's data folder,
// outside every project; it goes when the project's last agent there is disconnected. Any thread;
// failures to note are returned as warnings and never stop the connect.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::integrations {

// The program's data folder, under which the notes are kept; set once at the start. Until then
// nothing is noted and every folder is taken for the connected one.
void set_connected_folders_home(std::filesystem::path data_folder);

// After a connect that went through: `root` is the folder the project's agents are connected in.
void note_connected_folder(const std::string& project_id, const std::filesystem::path& root,
                           std::vector<std::string>& warnings);

// Whether `folder` is another folder than the one noted for the project (a note exists, and the
// folder's device or inode differs, or it cannot be looked at). False without a note.
bool is_other_than_connected_folder(const std::string& project_id, const std::filesystem::path& folder);

// The folder the project's agents are connected in, when it still stands at the path noted and
// that path is not `folder`: the project was linked to another folder while they stayed
// connected in the one it left. None otherwise (without a note, or the noted folder renamed away).
std::optional<std::filesystem::path> connected_folder_left_behind(const std::string& project_id,
                                                                  const std::filesystem::path& folder);

// Whether a folder is noted for the project: an agent was connected there and not every one of them
// has been disconnected since.
bool has_connected_folder(const std::string& project_id);

// The folder the project's agents are connected in, found where it is now when it is no longer at
// the path noted (renamed or moved outside the program): `inside` or the nearest of its parents
// that is that very folder, by its identity. None while the folder is where it was noted, without
// a note, or when `inside` is not in it.
std::optional<std::filesystem::path> moved_connected_folder(const std::string& project_id,
                                                            const std::filesystem::path& inside);

// Once no agent of the project is connected in its folder any more.
void forget_connected_folder(const std::string& project_id);

}  // namespace kestrune::integrations
