/*
 * Computes a blob id in memory, without adding an object to a repository, and builds the CRLF form
 * of a text that can then be hashed the same way.
 */
#include "services/vcs/blob_ids.hpp"

#include <git2.h>

#include <algorithm>

#include "services/vcs/git_support.hpp"

namespace kestrune::services::vcs {

std::string git_blob_id(std::string_view bytes) {
    git::ensure_init();
    git_oid oid;
    if (git_odb_hash(&oid, bytes.data(), bytes.size(), GIT_OBJECT_BLOB) != 0) return {};
    return git::to_commit_id(oid).hex();
}

std::optional<std::string> crlf_variant(std::string_view bytes, std::size_t limit) {
    if (bytes.empty()) return std::nullopt;
    if (bytes.find('\0') != std::string_view::npos || bytes.find('\r') != std::string_view::npos) return std::nullopt;
    const auto line_feeds = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
    // Each line feed adds one byte: "a\nb\n" has 4 bytes and 2 line feeds, so its CRLF form needs
    // a limit of at least 6.
    if (line_feeds == 0 || bytes.size() + line_feeds > limit) return std::nullopt;
    std::string out;
    out.reserve(bytes.size() + line_feeds);
    for (const char c : bytes) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

}  // namespace kestrune::services::vcs
