// Which files may leave the machine: repository-relative paths cleaned, escapes and credential
// files refused. Pure functions, safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrune::services::redaction {

// The path with `\` read as `/`, empty and "." parts dropped and a trailing separator kept; none
// when it is absolute, holds ":", has a ".." part anywhere, or has no part left.
std::optional<std::string> clean_rel_path(std::string_view path);

// True when the file must never be uploaded: anything in or named ".git", anything under a
// "secrets" folder, and the well-known credential, key, environment and infrastructure-state
// files. Any path form is accepted (relative or absolute, either separator); names compare in
// ASCII lower case.
bool is_sensitive_upload_path(std::string_view path);

}  // namespace kestrune::services::redaction
