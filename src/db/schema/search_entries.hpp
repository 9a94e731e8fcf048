// The plan's search entries (`specs_entry`) and their full-text index (`specs_fts`, an FTS5 table
// whose content is the entry table).
//
// Writers insert and delete entry rows only; the entry table's triggers add an entry's tokens to
// the index and remove them with the values the entry held, so an entry is found and removed by
// its (type, id) through an ordinary index, never through a match on its id's tokens. Nothing
// writes `specs_fts` directly: an index entry without its row, or a row without its entry, would
// leave the two out of step.
#pragma once

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::schema {

// An index that still holds its own content (earlier builds) becomes one over `specs_entry`: its
// entries move there with their rowids, so searches rank and order them as before, and the index
// is built again from them. Then the entry table's triggers are made when missing. One
// transaction; writes nothing when the index is already over the entry table with its triggers.
Result<void> ensure_search_entry_table(db::Connection& conn);

// An empty index and entry table, with their triggers, for a caller that refills them inside its
// own transaction (the tokenizer upgrade).
Result<void> make_search_index_anew(db::Connection& conn);

}  // namespace kestrune::db::schema
