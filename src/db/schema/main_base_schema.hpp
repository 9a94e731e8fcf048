// The base schema of the main database "kestrune.db": the base batch and the trigger batch.
//
// The CREATE statements are part of the file format: the migration runner reads them back from
// sqlite_master and searches them for fixed substrings (CHECK lists with their exact spacing, the
// "porter" tokenizer, "origin TEXT"), so the texts here must not be reformatted. Every statement is
// idempotent (IF NOT EXISTS) except the normalised file-mapping index, which the batch drops and
// creates again on every run so that an index with an older expression is replaced.
#pragma once

#include <string_view>

namespace kestrune::db::schema {

// All tables and indexes of the base schema, in creation order, as one batch (no parameters).
std::string_view main_base_batch();

// The four BEFORE DELETE triggers that remove a record's `specs_fts` row; run as the runner's last
// statement, after the table rebuilds that drop them.
std::string_view main_trigger_batch();

// The CREATE TABLE IF NOT EXISTS statement of `sync_chain_head`, also repeated by the sealing
// column step for databases older than the table.
extern const std::string_view kCreateSyncChainHead;

}  // namespace kestrune::db::schema
