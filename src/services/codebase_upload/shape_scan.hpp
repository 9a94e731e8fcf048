// A project scan shaped for upload: the directory tree, the texts of the files worth sending, the
// agent-instruction files joined into one context, a manifest of what went in, and how many
// secrets each rule replaced. Bounded: each file text is cut at 12,000 characters, the file texts
// together spend at most 64,000 bytes of JSON (manifests and configuration first, documentation and
// routes last), the joined instructions about 24,000 bytes.
//
// Every file passes the upload hygiene first: its path is cleaned and tested against the sensitive
// files (".env" and the like never go), its text passes `scrub_for_upload`. The directory tree is
// the scanner's own and is taken as it is. Nothing here fails: an item that does not fit is left
// out. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "services/redaction/redaction_outcome.hpp"
#include "services/scan/scan_types.hpp"

namespace kestrune::services::codebase_upload {

inline constexpr std::string_view kShapeLogTarget = "kestrune_lib::services::vazaruzuva_scan";
inline constexpr std::size_t kFileCharLimit = 12000;
inline constexpr std::size_t kImportedContextBudget = 24000;
inline constexpr std::size_t kFileContentsBudget = 64000;
inline constexpr std::string_view kTruncationMarker = "\n\n\xE2\x80\xA6 (truncated)\n";

struct ScanManifestEntry {
    std::string path;
    std::string category;
    std::uint64_t chars = 0;
    bool truncated = false;
};

struct ShapedScan {
    std::string directory_tree;
    std::map<std::string, std::string> selected_file_contents;  // byte order of the path
    std::string imported_context;
    std::vector<ScanManifestEntry> manifest;
    redaction::Redactions redactions;
    std::uint64_t omitted_for_size = 0;
};

ShapedScan shape_scan_for_upload(const scan::ProjectScan& scan);

// {"directory_tree", "selected_file_contents", "imported_context", "manifest", "redactions",
// "omitted_for_size"}, compact.
std::string shaped_scan_json(const ShapedScan& shaped);

// Upload priority of a category, 0 first; 8 for a category that is not admitted.
unsigned category_priority(std::string_view category);

// One item's content as text: a JSON object's first string member of text, preview, content, body,
// raw; else the value as pretty JSON with its strings scrubbed; plain text for content that is not
// JSON. Always scrubbed; the counts say what was replaced.
struct ExtractedText {
    std::string text;
    redaction::Redactions redactions;
};
ExtractedText extract_item_text(std::string_view content);

// `text` cut at the character limit, a split redaction marker kept whole, the truncation marker
// appended; `truncated` says whether it was cut.
struct CutText {
    std::string text;
    bool truncated = false;
};
CutText cut_file_text(std::string_view text);

void merge_redaction_counts(redaction::Redactions& into, const redaction::Redactions& from);

}  // namespace kestrune::services::codebase_upload
