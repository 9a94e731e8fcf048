// `git checkout` without `--` as git reads it: its first plain word is what to check out when the
// repository git runs in names a commit or tree by it (or a remote's branch it would check out as
// a local one), its paths then the words after it; otherwise every plain word is a path
// (`git checkout f.txt`, `git checkout HEAD f.txt` put back f.txt; `git checkout side` switches).
// The line comes back with `--` written where git's paths begin, so that every rule that reads
// which paths a command put back meets those git put back; a checkout of a branch alone, and any
// other line, is returned as it is, `work_tree` not called for it.
//
// The repository is the work tree's holding the call's folder (`work_tree` finds it), or the one
// a `-C` folder names (from `start_folder`, the call's folder).
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kestrune::services::hooks {

std::string with_checkout_paths_marked(std::string_view command, std::string_view start_folder,
                                       const std::function<std::string()>& work_tree);

}  // namespace kestrune::services::hooks
