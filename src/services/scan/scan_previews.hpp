// What the document, agent-instruction and entry-point stages share: the filter their walks apply
// to every entry, and the previews they store. Stored items become context nodes that agents and
// other members receive, so project text enters an item only after the upload scrub, and files
// that hold secrets by nature are never opened.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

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

// Every string inside `value`, member names included, after `scrub_for_upload`. Recurses per
// level: callers pass values of a bounded depth (a reader's depth limit, or an item's own content).
void scrub_json_texts(nlohmann::json& value);

// The last step of every scan before its items leave the scanner: the title and every text of the
// content (decoded, so that no JSON escape hides a secret) scrubbed, whichever stage made the item.
// The stages scrub what they read as they read it; this keeps a stage that does not, or a text a
// stage derives (a package's name, a route), from storing a secret. Content that is not JSON is
// scrubbed as text. An item that loses nothing keeps its bytes.
void scrub_scan_item(ScanItem& item);

}  // namespace kestrune::services::scan
