// Reading the documents that an applied scan holds: the accepted or edited items whose content is
// {"preview": text}, found by path the way the store's LOWER folds it (ASCII letters only), and
// the line and heading shapes both the decision import and the project enrichment read.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/queries/ingestion_records.hpp"

namespace kestrune::services::project_import {

// The non-empty "preview" string of an item's content; none for any other content (plain text
// an edit left behind, a JSON value that is not an object, a missing or empty preview).
std::optional<std::string> document_of_content(std::string_view content);

// True for an item of the project whose review status is "accepted" or "edited".
bool is_applied_item(const db::queries::IngestionItem& item, std::string_view project_id);

// The document of the first applied item of the project whose ASCII-lower-cased source path
// equals `lower_path`; none when that item holds no document or there is no such item.
std::optional<std::string> load_accepted_doc_preview(std::span<const db::queries::IngestionItem> items,
                                                     std::string_view project_id, std::string_view lower_path);

// Lines at line feeds, a carriage return right before a line feed dropped.
std::vector<std::string_view> document_lines(std::string_view document);

// For a line whose trimmed text begins with "#": what follows the run of "#", trimmed and
// lower-cased (full Unicode mapping). None for any other line.
std::optional<std::string> heading_text(std::string_view line);

}  // namespace kestrune::services::project_import
