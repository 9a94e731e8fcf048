// What a scan item may keep of a file's text. Items become context nodes that agents and other
// members receive, so a preview passes the upload scrub first, and a file that holds secrets by
// its nature (keys, credentials, anything under a "secrets" folder …) keeps no text at all.
#pragma once

#include <string>
#include <string_view>

namespace kestrune::services::scan {

// `text` scrubbed for upload, or "" when `relative_path` names a sensitive file.
std::string stored_preview(std::string_view relative_path, std::string_view text);

}  // namespace kestrune::services::scan
