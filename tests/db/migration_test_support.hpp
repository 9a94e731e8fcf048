// Shared helpers of the migration tests: the complete step list of the main database (the runner's
// frame, base batch and column steps plus the table batches, rebuilds, versioned and foreign steps)
// in runner order, temporary database files, fixtures and one-value queries.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "db/schema/foreign_steps.hpp"
#include "db/schema/later_tables.hpp"
#include "db/schema/main_base_schema.hpp"
#include "db/schema/main_column_steps.hpp"
#include "db/schema/main_migrations.hpp"
#include "db/schema/rebuilds.hpp"
#include "db/schema/versioned_steps_claims.hpp"
#include "db/schema/versioned_steps_hooks.hpp"
#include "db/schema/versioned_steps_policy.hpp"
#include "db/schema/versioned_steps_sessions.hpp"
#include "db/schema/versioned_steps_worktrees.hpp"

namespace kestrune::db::testing {

namespace schema = kestrune::db::schema;

inline Result<void> wal_step(Connection& c) { return c.execute_batch("PRAGMA journal_mode=WAL;"); }
inline Result<void> fk_step(Connection& c) { return c.execute_batch("PRAGMA foreign_keys = ON;"); }
inline Result<void> base_step(Connection& c) { return c.execute_batch(schema::main_base_batch()); }
inline Result<void> version_step(Connection& c) { return c.execute_batch("PRAGMA user_version = 42;"); }
inline Result<void> trigger_step(Connection& c) { return c.execute_batch(schema::main_trigger_batch()); }
inline Result<void> scope_notified_step(Connection& c) {
    auto n = schema::backfill_scope_notified(c);
    if (!n) return fail(n.error());
    return {};
}

#define KESTRUNE_STEP(fn) schema::MigrationStep{#fn, fn}

// Every step of the main database's runner, in its order (76 steps).
inline const std::vector<schema::MigrationStep>& full_main_steps() {
    using namespace kestrune::db::schema;
    static const std::vector<MigrationStep> steps = {
        MigrationStep{"journal_mode_wal", wal_step},
        MigrationStep{"foreign_keys_on", fk_step},
        KESTRUNE_STEP(rebuild_legacy_task_status),
        MigrationStep{"base_batch", base_step},
        KESTRUNE_STEP(rebuild_ingestion_with_route),
        KESTRUNE_STEP(drop_hook_action_check),
        KESTRUNE_STEP(rebuild_ingestion_with_ci),
        KESTRUNE_STEP(add_repo_connection_observed_columns_if_missing),
        KESTRUNE_STEP(add_hook_v4_columns_if_missing),
        KESTRUNE_STEP(add_project_kanban_columns_if_missing),
        KESTRUNE_STEP(add_project_agent_artifact_paths_column_if_missing),
        KESTRUNE_STEP(add_project_owner_id_column_if_missing),
        KESTRUNE_STEP(ensure_task_order),
        KESTRUNE_STEP(add_sync_op_s5_columns_if_missing),
        KESTRUNE_STEP(add_forbids_and_path_globs_columns_if_missing),
        KESTRUNE_STEP(rebuild_ingestion_with_relationship),
        KESTRUNE_STEP(add_ingestion_gap_processed_at_column_if_missing),
        KESTRUNE_STEP(rebuild_context_edge_with_origin),
        KESTRUNE_STEP(remove_retired_system_hooks),
        KESTRUNE_STEP(ensure_project_mcp_tokens),
        KESTRUNE_STEP(add_ingestion_item_scope_columns_if_missing),
        KESTRUNE_STEP(create_drift_baseline_table),
        KESTRUNE_STEP(add_project_drift_threshold_column_if_missing),
        KESTRUNE_STEP(create_drift_report_table),
        KESTRUNE_STEP(schema_v20),
        KESTRUNE_STEP(create_enforcement_proposal_table),
        KESTRUNE_STEP(add_enforcement_proposal_item_text_column_if_missing),
        KESTRUNE_STEP(add_task_assignee_user_id_column_if_missing),
        KESTRUNE_STEP(add_sync_state_local_path_column_if_missing),
        KESTRUNE_STEP(add_sync_state_room_epoch_column_if_missing),
        KESTRUNE_STEP(ensure_change_event_commit_columns),
        KESTRUNE_STEP(create_change_event_commit_index),
        KESTRUNE_STEP(create_change_event_summary_index),
        KESTRUNE_STEP(ensure_session_and_receipt_tables),
        KESTRUNE_STEP(create_receipt_dismissal_table),
        KESTRUNE_STEP(ensure_zerk_check_columns),
        KESTRUNE_STEP(ensure_zerk_columns),
        KESTRUNE_STEP(create_active_ticket_history_table),
        KESTRUNE_STEP(backfill_active_ticket_history),
        KESTRUNE_STEP(create_write_ledger_table),
        KESTRUNE_STEP(ensure_change_event_provenance_columns),
        KESTRUNE_STEP(ensure_receipt_sections_column),
        KESTRUNE_STEP(ensure_session_utterance_table),
        KESTRUNE_STEP(ensure_policy_tables),
        KESTRUNE_STEP(ensure_canary_table),
        KESTRUNE_STEP(add_receipt_verdict_not_mine),
        KESTRUNE_STEP(create_claim_labels_table),
        KESTRUNE_STEP(create_interrupt_bucket_table),
        KESTRUNE_STEP(add_policy_calibration_reset_at_column_if_missing),
        KESTRUNE_STEP(create_related_project_table),
        KESTRUNE_STEP(migrate_drift_report_source),
        KESTRUNE_STEP(ensure_repo_rescan_cadence_column),
        KESTRUNE_STEP(create_reconcile_state_table),
        KESTRUNE_STEP(ensure_sync_op_seq_triggers),
        KESTRUNE_STEP(ensure_zerk_check_attempts_column),
        KESTRUNE_STEP(ensure_calibration_freeze_columns),
        KESTRUNE_STEP(schema_v28),
        KESTRUNE_STEP(schema_v29),
        KESTRUNE_STEP(ensure_risk_scan_note_table),
        KESTRUNE_STEP(ensure_zerk_check_packet_hash_column),
        KESTRUNE_STEP(ensure_zerk_check_diffed_paths_column),
        KESTRUNE_STEP(ensure_pending_move_table),
        KESTRUNE_STEP(ensure_claim_belongs_to_task_column),
        KESTRUNE_STEP(schema_v35),
        KESTRUNE_STEP(schema_v36),
        KESTRUNE_STEP(ensure_receipt_attested_column),
        KESTRUNE_STEP(schema_v38),
        KESTRUNE_STEP(schema_v39),
        KESTRUNE_STEP(schema_v40),
        KESTRUNE_STEP(schema_v41),
        KESTRUNE_STEP(schema_v42),
        MigrationStep{"backfill_scope_notified", scope_notified_step},
        KESTRUNE_STEP(upgrade_specs_fts_tokenizer),
        KESTRUNE_STEP(seed_taxonomy_defaults),
        MigrationStep{"write_schema_version", version_step},
        MigrationStep{"trigger_batch", trigger_step},
    };
    return steps;
}

#undef KESTRUNE_STEP

// Runs the complete list; once the runner holds every step this is the same as migrate_main_db.
inline Result<void> run_full_migration(Connection& conn) {
    return schema::run_migration_steps(conn, full_main_steps());
}

// Runs the steps before the one named `stop_before` (all steps when it is not found).
inline Result<void> run_steps_until(Connection& conn, std::string_view stop_before) {
    const auto& steps = full_main_steps();
    for (const auto& step : steps) {
        if (step.name == stop_before) break;
        if (auto r = step.run(conn); !r) return r;
    }
    return {};
}

// A temporary folder removed at the end of the test.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrune-mig-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline Connection open_db(const std::filesystem::path& file) {
    auto conn = Connection::open(file);
    if (!conn) ADD_FAILURE() << "open failed: " << conn.error().to_string();
    return std::move(*conn);
}

inline std::string read_fixture(std::string_view name) {
    std::ifstream in(std::filesystem::path(KESTRUNE_SOURCE_DIR) / "tests/db/fixtures" / std::string(name));
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

inline void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

inline std::optional<Value> value_of(Connection& conn, std::string_view sql) {
    auto v = conn.query_value(sql);
    if (!v) {
        ADD_FAILURE() << sql << ": " << v.error().to_string();
        return std::nullopt;
    }
    return *v;
}

inline std::int64_t int_of(Connection& conn, std::string_view sql) {
    auto v = value_of(conn, sql);
    if (!v || !std::holds_alternative<std::int64_t>(*v)) {
        ADD_FAILURE() << "no integer from " << sql;
        return -1;
    }
    return std::get<std::int64_t>(*v);
}

inline std::string text_of(Connection& conn, std::string_view sql) {
    auto v = value_of(conn, sql);
    if (!v || !std::holds_alternative<std::string>(*v)) {
        ADD_FAILURE() << "no text from " << sql;
        return {};
    }
    return std::get<std::string>(*v);
}

inline bool is_null(Connection& conn, std::string_view sql) {
    auto v = value_of(conn, sql);
    return v && std::holds_alternative<std::nullptr_t>(*v);
}

inline std::string stored_sql(Connection& conn, std::string_view table) {
    auto stmt = conn.prepare("SELECT sql FROM sqlite_master WHERE name = ?1");
    if (!stmt) return {};
    stmt->bind_all(table);
    auto row = stmt->step();
    if (!row || !*row) return {};
    return stmt->column_text(0);
}

inline bool ok(const Result<void>& r) {
    if (!r) ADD_FAILURE() << r.error().to_string();
    return r.has_value();
}

// The whole schema text plus every table's row count: equal snapshots mean nothing changed.
inline std::string schema_and_counts(Connection& conn) {
    std::string out;
    std::vector<std::string> tables;
    auto stmt = conn.prepare(
        "SELECT type, name, coalesce(sql, '') FROM sqlite_master WHERE name NOT LIKE 'specs_fts_%' ORDER BY type, name");
    for (;;) {
        auto row = stmt->step();
        if (!row || !*row) break;
        out += stmt->column_text(0) + " " + stmt->column_text(1) + ": " + stmt->column_text(2) + "\n";
        if (stmt->column_text(0) == "table") tables.push_back(stmt->column_text(1));
    }
    for (const auto& t : tables) {
        auto c = conn.query_value("SELECT COUNT(*) FROM \"" + t + "\"");
        if (c && *c) out += t + "=" + std::to_string(std::get<std::int64_t>(**c)) + "\n";
    }
    return out;
}

}  // namespace kestrune::db::testing
