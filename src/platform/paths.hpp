// Where the program's per-user folders are on Linux.
//
// The user profile is $HOME; roaming application data is $XDG_DATA_HOME (default ~/.local/share);
// the local log folder's base is $XDG_STATE_HOME (default ~/.local/state). An XDG variable that is
// unset, empty or not absolute is ignored, as the XDG base-directory rules say. Nothing is created.
#pragma once

#include <filesystem>
#include <optional>

namespace kestrune::platform {

// $HOME when set, non-empty and absolute; otherwise the passwd entry's home; none when neither.
std::optional<std::filesystem::path> profile_dir();
// $XDG_DATA_HOME or <profile>/.local/share.
std::optional<std::filesystem::path> roaming_app_data_dir();
// $XDG_STATE_HOME or <profile>/.local/state.
std::optional<std::filesystem::path> local_app_data_dir();
// $XDG_RUNTIME_DIR when set, absolute and a folder; none otherwise.
std::optional<std::filesystem::path> runtime_dir();

}  // namespace kestrune::platform
