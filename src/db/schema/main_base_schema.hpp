// The base schema of the main database "kestrune.db": the base batch and the trigger batch.
//
// The CREATE statements are part of the file format: the migration runner reads them back from
// sqlite_master and searches them for fixed substrings (CHECK lists with their exact spacing, the
// "porter" tokenizer, "origin TEXT"), so the texts here must not be reformatted. Every statement is
// idempotent (IF NOT EXISTS); the normalised file-mapping index, whose expression may have changed,
// is replaced by its own step only when its stored text differs. No run writes a database whose
// schema is already current: migration precedes the health check, and a damaged file must be left
// as it was found.
#pragma once

#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::schema {

// All tables and indexes of the base schema, in creation order, as one batch (no parameters).
std::string_view main_base_batch();

// Creates the normalised file-mapping index, or replaces it when its stored statement is not the
// current one; nothing is written when it is.
Result<void> ensure_file_mapping_normalized_index(Connection& conn);

// The four BEFORE DELETE triggers that remove a record's `specs_entry` row, created when missing and
// replaced when their stored text is not the current one; run as the runner's last statement,
// after the table rebuilds that drop them.
Result<void> ensure_fts_delete_triggers(Connection& conn);

// The CREATE TABLE IF NOT EXISTS statement of `sync_chain_head`, also repeated by the sealing
// column step for databases older than the table.
extern const std::string_view kCreateSyncChainHead;

// The CREATE VIRTUAL TABLE IF NOT EXISTS statement of `specs_fts`, also run by the steps that
// make the index anew over `specs_entry`.
extern const std::string_view kCreateSpecsFts;

}  // namespace kestrune::db::schema
