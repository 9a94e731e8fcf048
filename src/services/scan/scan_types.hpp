// What a project scan returns: the findings (items) and the missing pieces (gaps), and the state
// the stages share while one scan runs. Every stage appends to one item list in stage order.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "services/redaction/redaction_outcome.hpp"

namespace kestrune::services::scan {

// One finding. `content` is the compact JSON text of a small object (members in byte order), for
// example {"preview": "…"} for a document; `source_path` is root-relative with '/' separators and
// empty for a finding that is not one file (the directory tree).
struct ScanItem {
    std::string category;
    std::string source_path;
    std::string title;
    std::string content;
    double confidence = 0.0;
    // What the scanner's scrub replaced in the title and the content, per rule (scan_previews.hpp),
    // so that a caller that scrubs again still counts what was taken before it.
    redaction::Redactions redactions{};

    bool operator==(const ScanItem&) const = default;
};

// One missing piece; `suggested_sources` is a compact JSON array of path strings.
struct ScanGap {
    std::string category;
    std::string description;
    std::string suggested_sources;

    bool operator==(const ScanGap&) const = default;
};

struct ProjectScan {
    std::vector<ScanItem> items;
    std::vector<ScanGap> gaps;
};

// Presence flags that the document stages raise; the gap rules read them after the final filter.
struct DocFlags {
    bool architecture = false;
    bool spec = false;
    bool documents = false;
};

// Folder names a stage's walk skips (tested per path segment by `is_ignored_scan_path`).
using IgnoredNames = std::set<std::string>;

// Characters a document or instruction preview keeps.
inline constexpr std::size_t kDocumentPreviewChars = 80000;

// {"<member>": text} as compact JSON: the content of a document, tree or schema item.
std::string single_member_content(std::string_view member, std::string_view text);

}  // namespace kestrune::services::scan
