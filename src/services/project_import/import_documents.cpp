/*
 * Finds a document among the items of a scan and cuts it into the lines and headings that its
 * readers work on. The lookup filters items by project and status, compares the path, then takes
 * the preview text and drops it if it holds an invisible character. Splitting and heading
 * detection work on any text and do not need the lookup.
 */
#include "services/project_import/import_documents.hpp"

#include <nlohmann/json.hpp>

#include "services/project_import/import_content.hpp"
#include "util/case_map.hpp"
#include "util/text.hpp"

namespace kestrune::services::project_import {

std::optional<std::string> document_of_content(std::string_view content) {
    auto parsed = nlohmann::json::parse(content, nullptr, false);
    // Other members beside "preview" are allowed here, unlike in unwrap_import_content, which
    // refuses an object with an unknown key.
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    auto preview = parsed.find("preview");
    if (preview == parsed.end() || !preview->is_string()) return std::nullopt;
    auto text = preview->get<std::string>();
    if (text.empty()) return std::nullopt;
    return text;
}

bool is_applied_item(const db::queries::IngestionItem& item, std::string_view project_id) {
    return item.project_id == project_id && (item.status == "accepted" || item.status == "edited");
}

std::optional<std::string> load_accepted_doc_preview(std::span<const db::queries::IngestionItem> items,
                                                     std::string_view project_id, std::string_view lower_path) {
    for (const auto& item : items) {
        // Only the item's path is lower-cased. The caller must pass `lower_path` already in lower
        // case, or nothing matches.
        if (!is_applied_item(item, project_id) || util::text::to_lower_ascii(item.source_path) != lower_path) continue;
        // Only the first such item counts; one holding words a reader cannot see gives nothing.
        auto document = document_of_content(item.content);
        if (document && unseen_char_reason(*document)) return std::nullopt;
        return document;
    }
    return std::nullopt;
}

// The views point into `document`, which must outlive them. The result is never empty: "a\r\nb\n"
// gives "a", "b" and "", and an empty document gives one empty line.
std::vector<std::string_view> document_lines(std::string_view document) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        const auto end = document.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(document.substr(start));
            break;
        }
        auto line = document.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::optional<std::string> heading_text(std::string_view line) {
    auto trimmed = util::text::trim_unicode(line);
    if (!trimmed.starts_with('#')) return std::nullopt;
    // For a line of "#" only, the search returns npos, and the minimum turns that into the full
    // length. The result is then an empty heading, not none. No space is needed after the run: "##
    // Goals" gives "goals" and "#Goals" does too.
    trimmed.remove_prefix(std::min(trimmed.find_first_not_of('#'), trimmed.size()));
    return util::to_lower_unicode(util::text::trim_unicode(trimmed));
}

}  // namespace kestrune::services::project_import
