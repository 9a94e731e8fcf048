// The search entries of many rows of one kind replaced at once, for a caller that rewrites a big
// project's entries page by page. Each listed row's entries (duplicates included) go and its one
// new entry is read from the row, as `reindex_search_entry` does for a single row; a listed row
// that is gone leaves no entry. One statement deletes and one inserts for the whole list: the
// full-text index then takes the page as one new segment, where a statement per row leaves a
// segment per row (the index flushes its pending terms at each statement of a transaction) and
// the merging of those then costs more than the writes. The caller holds the database lock and
// decides about transactions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

// `entity_type` is "project", "phase", "task" or "context_node"; other types are an error.
Result<void> reindex_search_entries(Connection& connection, std::string_view entity_type,
                                    const std::vector<std::string>& entity_ids);

}  // namespace kestrune::db::queries
