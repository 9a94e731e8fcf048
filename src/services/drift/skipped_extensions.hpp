// The file-name extensions that are never read as text (lockfiles, archives, binaries, images,
// media, fonts, compiled objects): the drift check and the receipt's working-tree reader pass
// these files over.
#pragma once

#include <string_view>

namespace kestrune::services::drift {

// True when the last "/"-separated path component has an extension (text after its last ".", that dot not being
// the name's first character) that, ASCII lower-cased, is on the skip list.
bool skipped_file_extensions(std::string_view path);

// The same list with the extension compared exactly as written: the drift check's text-file
// picker passes "logo.PNG" on to be read (and left out only when it is not UTF-8).
bool skipped_extension_as_written(std::string_view path);

}  // namespace kestrune::services::drift
