// Git blob ids of file contents, and the CRLF form of a text whose id a checkout with
// `core.autocrlf` would produce. The change tracking compares these with the ids of files it saw
// written, so a file is recognised whichever line ends it was checked out with.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::services::vcs {

// The largest blob read for its CRLF id, and the largest CRLF form built (4 MiB).
inline constexpr std::size_t kMaxCrlfBytes = 4 * 1024 * 1024;

// The git blob id of `bytes` (SHA-1 over "blob <len>\0" and the bytes) as 40 lower-case
// hexadecimal digits; the empty text when hashing fails.
std::string git_blob_id(std::string_view bytes);

// `bytes` with a carriage return inserted before every line feed; none when the bytes are empty,
// hold a zero byte or a carriage return already, hold no line feed, or when the result would be
// longer than `limit`.
std::optional<std::string> crlf_variant(std::string_view bytes, std::size_t limit);

}  // namespace kestrune::services::vcs
