// What the stages share: the filter their walks apply to every entry, the previews they take, and
// the scrub every item passes before it leaves the scanner. Stored items become context nodes that
// agents and other members receive, so project text is kept only after the upload scrub, and files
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

// `text` as read, or "" when `relative_path` names a file that holds secrets by nature.
std::string stored_preview(std::string_view relative_path, std::string_view text);

// The first `limit` characters of the file (`read_text_capped`); "" for a file that is unreadable
// or not text, and for one whose path `is_sensitive_upload_path` refuses, which is never opened.
std::string file_preview(const std::filesystem::path& root, const std::filesystem::path& path,
                         std::string_view relative_path, std::size_t limit);

// The last step of every scan, before its items leave the scanner and so before anything is
// stored or compared with the project's context: the title and every text of the content (each
// string and member name decoded, so that no JSON escape hides a secret) after `scrub_for_upload`,
// whichever stage made the item and whatever it derived from a file (a package's name, a route).
// Stages therefore keep texts as read and never scrub on their own. Content that is not JSON is
// scrubbed as text; an item that loses nothing keeps its bytes. What was replaced is counted in the
// item's `redactions`.
void scrub_scan_item(ScanItem& item);

}  // namespace kestrune::services::scan
