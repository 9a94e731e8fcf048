// After an apply: the decision log written as a markdown table in the project's accepted
// architecture or decisions document becomes decisions, each one the developer's ("user") and
// each a create of the shared kind "decision" through the local-write road (actor system/import).
//
// Only the first decision document that holds text is read, only its first decisions heading and
// the first table under it. A decision whose text already is, byte for byte, an existing
// decision's text is passed over. A failure of a read or of a write ends the run: decisions
// recorded before it stand. The caller holds the main database lock on `held`.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "db/connection.hpp"
#include "db/queries/ingestion_records.hpp"
#include "sync/local_write.hpp"

namespace kestrune::services::project_import {

struct DecisionImportOutcome {
    std::size_t recorded = 0;  // decisions written
};

// `items`: the ingestion rows of the applied scan (only the project's accepted or edited ones are
// read), in the store's row order.
Result<DecisionImportOutcome> import_decisions_from_documents(db::Connection& held, const sync::LocalWriteRoad& road,
                                                              const std::string& project_id,
                                                              std::span<const db::queries::IngestionItem> items);

// A table line's cells: trimmed, every leading and trailing "|" removed, split at "|", each piece
// trimmed; empty cells keep their place.
std::vector<std::string> split_table_row(std::string_view line);

}  // namespace kestrune::services::project_import
