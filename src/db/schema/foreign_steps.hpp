// Migration steps that belong to the table modules of other features but run in the main
// database's step list: the judgement check table and the project's judgement settings, the
// built-in taxonomy, the rescan cadence, the drift report source; and the search-index rebuild of
// one project that the tokenizer upgrade calls.
//
// Each step is idempotent and returns success or `AppError` Database.
#pragma once

#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::schema {

// "CHECK (outcome IN ('answered', 'refused', 'skipped', 'unanswered'))" (spaced list). The CREATE of
// receipt_zerk_check and the migration adding `outcome` share it.
std::string outcome_check_clause();

// Creates receipt_zerk_check when missing, then adds files_withheld and criteria_text_json.
Result<void> ensure_zerk_check_columns(db::Connection& conn);
// Adds the nine zerk_* judgement settings columns of `project` that are missing.
Result<void> ensure_zerk_columns(db::Connection& conn);
// Writes the built-in global vocabulary with INSERT OR IGNORE (present pairs are left alone).
Result<void> seed_taxonomy_defaults(db::Connection& conn);
// Adds project.repo_rescan_cadence (default 'weekly') when missing.
Result<void> ensure_repo_rescan_cadence_column(db::Connection& conn);
// Adds drift_report.source (nullable, checked) when missing.
Result<void> migrate_drift_report_source(db::Connection& conn);

// Deletes and re-inserts every search entry of the project, its phases, their tasks and its
// context nodes. Fails with "project not found: <id>" before deleting anything when the project
// does not exist. Opens no transaction: the caller's transaction makes it all-or-nothing.
Result<void> reindex_project_search(db::Connection& conn, std::string_view project_id);

}  // namespace kestrune::db::schema
