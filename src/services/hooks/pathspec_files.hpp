// A git command that takes its pathspecs from a file (`--pathspec-from-file=<file>`, its lines or,
// with `--pathspec-file-nul`, its NUL-separated items, a line in double quotes unquoted as git
// quotes paths) names those paths as surely as if they were written: the line comes back with the
// option taken out and the file's pathspecs written after `--` at the end of that command, so that
// every rule that reads which paths a command wrote meets them. The file is read as it is when the
// call is judged, from the command's folder (`start_folder` and the `-C` folders before the
// subcommand). Standard input (`-`), a file that is not there or is badly quoted, and a command in
// a quoted script leave the line as it is: then no path is read from it at all.
#pragma once

#include <string>
#include <string_view>

namespace kestrune::services::hooks {

std::string with_pathspec_files_read(std::string_view command, std::string_view start_folder);

}  // namespace kestrune::services::hooks
