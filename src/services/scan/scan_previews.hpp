// What the document, agent-instruction and entry-point stages share: the filter their walks apply
// to every entry, and the previews they store. Stored items become context nodes that agents and
// other members receive, so project text enters an item only after the upload scrub, and files
// that hold secrets by nature are never opened.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "services/scan/scan_stages.hpp"

namespace kestrune::services::scan {

// Whether a walk passes over the root-relative path: an ignored name or an agents' artefact.
bool is_skipped_scan_path(std::string_view relative_path, const IgnoredNames& ignored, ArtifactPatterns extra);

// `text` scrubbed for upload, or "" when `relative_path` names a file that holds secrets by nature.
std::string stored_preview(std::string_view relative_path, std::string_view text);

// The first `limit` characters of the file (`read_text_capped`) after `scrub_for_upload`; "" for a
// file that is unreadable or not text, and for one whose path `is_sensitive_upload_path` refuses.
std::string scrubbed_preview(const std::filesystem::path& root, const std::filesystem::path& path,
                             std::string_view relative_path, std::size_t limit);

}  // namespace kestrune::services::scan
