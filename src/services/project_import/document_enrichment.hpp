// After an apply: the project's unset description, goal statement, constraints and non-goals
// filled from its accepted documents (README and agent files for the paragraph, architecture,
// spec and agent documents for the lists), in one update of the shared kind "project" through
// the local-write road (actor system/import). Only unset fields are written, with one exception:
// constraints that are just a copy of the decision texts give way to a list from the documents.
// Nothing is written before that single update. The caller holds the main database lock on `held`.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "db/connection.hpp"
#include "db/queries/ingestion_records.hpp"
#include "sync/local_write.hpp"

namespace kestrune::services::project_import {

struct EnrichmentOutcome {
    // Column names written, in the order description, goal_statement, constraints, non_goals.
    std::vector<std::string> fields_written;
};

// `items`: the ingestion rows of the applied scan (only the project's accepted or edited ones are
// read), in the store's row order. NotFound "project not found: <id>" for an unknown project.
Result<EnrichmentOutcome> enrich_project_from_documents(db::Connection& held, const sync::LocalWriteRoad& road,
                                                        const std::string& project_id,
                                                        std::span<const db::queries::IngestionItem> items);

// The first line at `from` or after that is a heading whose text contains one of `words`.
std::optional<std::size_t> find_heading_line(std::span<const std::string_view> lines,
                                             std::span<const std::string_view> words, std::size_t from);

// The list items (at most 40, each at most 240 characters) of the first section under a matching
// heading that has any; empty when none has.
std::vector<std::string> extract_section_list_items(std::string_view document, std::span<const std::string_view> words);

// The paragraph after line `after`: at most 800 characters; none when empty.
std::optional<std::string> paragraph_after(std::span<const std::string_view> lines, std::size_t after);

}  // namespace kestrune::services::project_import
