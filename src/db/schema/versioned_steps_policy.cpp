/*
 * Creates the policy, canary and slot tables and the range triggers of `sync_op`, and adds columns
 * to `receipt_zerk_check` and `policy_calibration`. The ensure functions can be repeated, through
 * IF NOT EXISTS or a column probe, and open no savepoint themselves. `schema_v28` and `schema_v29`
 * join a schema change to a one-time data fill and take the presence of the table or column as the
 * sign that both are done. The seed of `schema_v28` reads `canary`, `ticket_receipt` and
 * `receipt_zerk_check`, so those tables must be there first.
 */
#include "db/schema/versioned_steps_policy.hpp"

#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/schema/column_probes.hpp"
#include "db/schema/foreign_steps.hpp"
#include "db/schema/versioned_steps_support.hpp"

namespace kestrune::db::schema {

namespace {

using support::ListForm;

// The doubled braces come out of fmt as a single pair, which makes the default an empty JSON
// object. A single pair here would be read as an argument field.
constexpr std::string_view kPolicyTablesTemplate = R"sql(
CREATE TABLE IF NOT EXISTS policy_ledger (
    receipt_id TEXT PRIMARY KEY NOT NULL REFERENCES ticket_receipt(id) ON DELETE CASCADE,
    project_id TEXT NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    posterior REAL NOT NULL,
    rung TEXT NOT NULL CHECK (rung IN ({rungs})),
    spent REAL NOT NULL DEFAULT 0,
    week_start TEXT NOT NULL,
    decided_at TEXT NOT NULL,
    justification_json TEXT NOT NULL DEFAULT '{{}}'
);
CREATE INDEX IF NOT EXISTS policy_ledger_week_idx ON policy_ledger(project_id, week_start);
CREATE TABLE IF NOT EXISTS policy_week (
    project_id TEXT NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    week_start TEXT NOT NULL,
    spent REAL NOT NULL DEFAULT 0,
    PRIMARY KEY (project_id, week_start)
);
CREATE TABLE IF NOT EXISTS policy_calibration (
    project_id TEXT PRIMARY KEY NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    alpha REAL NOT NULL,
    beta REAL NOT NULL,
    frozen INTEGER NOT NULL DEFAULT 0,
    updated_at TEXT NOT NULL
);
)sql";

constexpr std::string_view kCanaryTemplate = R"sql(
CREATE TABLE IF NOT EXISTS canary (
    id TEXT PRIMARY KEY NOT NULL,
    project_id TEXT NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    receipt_id TEXT NOT NULL REFERENCES ticket_receipt(id) ON DELETE CASCADE,
    kind TEXT NOT NULL CHECK (kind IN ({kinds})),
    donor_commit TEXT NULL,
    transplanted_paths_json TEXT NOT NULL DEFAULT '[]',
    zerk_p REAL NULL,
    process_hit INTEGER NOT NULL,
    credits REAL NULL,
    attempts INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS canary_project_idx ON canary(project_id, created_at);
)sql";

// Both triggers take the same condition, so insert and update keep one rule. The update trigger
// fires only when `seq` is among the assigned columns, and rows stored before the triggers existed
// are not checked. ABORT undoes the offending statement but leaves its transaction open.
constexpr std::string_view kSeqTriggersTemplate = R"sql(
CREATE TRIGGER IF NOT EXISTS trg_sync_op_seq_range_insert
BEFORE INSERT ON sync_op
WHEN {condition}
BEGIN
    SELECT RAISE(ABORT, 'sync_op.seq out of range');
END;
CREATE TRIGGER IF NOT EXISTS trg_sync_op_seq_range_update
BEFORE UPDATE OF seq ON sync_op
WHEN {condition}
BEGIN
    SELECT RAISE(ABORT, 'sync_op.seq out of range');
END;
)sql";

// The two reserved sequence numbers of the sync operation log.
constexpr int kReservedSeqA = -1;
constexpr int kReservedSeqB = -2;

// Has no IF NOT EXISTS, because `schema_v28` runs it only after finding no such table.
constexpr std::string_view kCanarySlotsTemplate = R"sql(
CREATE TABLE canary_slots (
    project_id TEXT PRIMARY KEY REFERENCES project(id) ON DELETE CASCADE,
    owed INTEGER NOT NULL DEFAULT 0,
    next_kind TEXT NOT NULL CHECK (next_kind IN ({})),
    checks_seen INTEGER NOT NULL DEFAULT 0
);
)sql";

// The parity of a project's canary count picks its next kind: 0 or 4 canaries give ?1, 3 give ?2.
// A project without canaries or checks still gets its row, with `checks_seen` 0.
constexpr std::string_view kSeedCanarySlots =
    "INSERT INTO canary_slots (project_id, owed, next_kind, checks_seen)\n"
    "SELECT p.id,\n"
    "0,\n"
    "CASE WHEN (SELECT COUNT(*) FROM canary c WHERE c.project_id = p.id) % 2 = 0 THEN ?1 ELSE ?2 END,\n"
    "(SELECT COUNT(*) FROM receipt_zerk_check k JOIN ticket_receipt r ON r.id = k.receipt_id WHERE r.project_id = p.id)\n"
    "FROM project p";

// The NULL test has to come first: NULL IN (...) is not true, so a check without an error would
// otherwise end up in ELSE. Checks without `checked_at` keep a NULL outcome.
constexpr std::string_view kFillOutcome =
    "UPDATE receipt_zerk_check SET outcome = CASE\n"
    "WHEN error IS NULL THEN ?1\n"
    "WHEN error IN (?2, ?3) THEN ?4\n"
    "WHEN error IN (?5, ?6) THEN ?7\n"
    "ELSE ?8 END\n"
    "WHERE checked_at IS NOT NULL";

}  // namespace

Result<void> ensure_policy_tables(db::Connection& conn) {
    // These values enter the CHECK only when `policy_ledger` is created; an existing table keeps
    // the list it was made with.
    const auto rungs = support::value_list(
        {"annotate", "digest", "ask_agent", "deferred_unavailable", "alert", "bypass_alert"}, ListForm::Tight);
    return conn.execute_batch(fmt::format(fmt::runtime(kPolicyTablesTemplate), fmt::arg("rungs", rungs)));
}

Result<void> ensure_canary_table(db::Connection& conn) {
    const auto kinds = support::value_list({"positive", "negative"}, ListForm::Tight);
    return conn.execute_batch(fmt::format(fmt::runtime(kCanaryTemplate), fmt::arg("kinds", kinds)));
}

Result<void> ensure_sync_op_seq_triggers(db::Connection& conn) {
    // The triggers fire when this is true. A `seq` of 5, -1 or NULL makes the inner test true and
    // passes; 0 and -3 make it false and are refused.
    const auto condition =
        fmt::format("NOT (NEW.seq IS NULL OR NEW.seq > 0 OR NEW.seq IN ({}, {}))", kReservedSeqA, kReservedSeqB);
    return conn.execute_batch(fmt::format(fmt::runtime(kSeqTriggersTemplate), fmt::arg("condition", condition)));
}

Result<void> ensure_zerk_check_attempts_column(db::Connection& conn) {
    return support::add_column_if_missing(conn, "SELECT 1 FROM pragma_table_info('receipt_zerk_check') WHERE name = ?1",
                                          "attempts",
                                          "ALTER TABLE receipt_zerk_check ADD COLUMN attempts INTEGER NOT NULL DEFAULT 0;");
}

Result<void> ensure_calibration_freeze_columns(db::Connection& conn) {
    constexpr std::string_view calibration_has_column =
        "SELECT 1 FROM pragma_table_info('policy_calibration') WHERE name = ?1";
    const auto reasons = support::value_list({"recall", "reflex"}, ListForm::Spaced);
    // NULL passes this CHECK, as NULL IN (...) yields NULL and SQLite rejects only a false result.
    // If the second ALTER fails, this column stays and the next run adds just `frozen_at`.
    if (auto r = support::add_column_if_missing(
            conn, calibration_has_column, "frozen_reason",
            fmt::format("ALTER TABLE policy_calibration ADD COLUMN frozen_reason TEXT NULL CHECK (frozen_reason IN ({}));",
                        reasons));
        !r)
        return r;
    return support::add_column_if_missing(conn, calibration_has_column, "frozen_at",
                                          "ALTER TABLE policy_calibration ADD COLUMN frozen_at TEXT NULL;");
}

Result<void> schema_v28(db::Connection& conn) {
    auto exists = probe_yields_row(conn, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'canary_slots'");
    if (!exists) return fail(exists.error());
    if (*exists) return {};
    // Table and seed must succeed together. A table left without its rows would satisfy the probe
    // above on the next run, and the seed would never happen.
    return support::in_savepoint(conn, "schema_v28_canary_slots", "schema_v28", 28, [&]() -> Result<void> {
        const auto kinds = support::value_list({"positive", "negative"}, ListForm::Spaced);
        if (auto r = conn.execute_batch(fmt::format(fmt::runtime(kCanarySlotsTemplate), kinds)); !r) return r;
        // Bound as ?1 for an even count and ?2 for an odd one. Both words must also be in `kinds`,
        // or the new table's CHECK refuses the rows.
        if (auto r = conn.execute(kSeedCanarySlots, "positive", "negative"); !r) return fail(r.error());
        return {};
    });
}

Result<void> schema_v29(db::Connection& conn) {
    auto exists = probe_yields_row(conn, "SELECT 1 FROM pragma_table_info('receipt_zerk_check') WHERE name = 'outcome'");
    if (!exists) return fail(exists.error());
    if (*exists) return {};
    return support::in_savepoint(conn, "schema_v29_outcome", "schema_v29", 29, [&]() -> Result<void> {
        if (auto r = conn.execute_batch(
                fmt::format("ALTER TABLE receipt_zerk_check ADD COLUMN outcome TEXT {};", outcome_check_clause()));
            !r)
            return r;
        // The argument order is the mapping: no error gives "answered", NO_ATTRIBUTABLE and
        // SUPERSEDED give "skipped", TRANSPORT and LOCAL_ERROR give "unanswered", and any other
        // code gives "refused".
        auto filled = conn.execute(kFillOutcome, "answered", "NO_ATTRIBUTABLE", "SUPERSEDED", "skipped", "TRANSPORT",
                                   "LOCAL_ERROR", "unanswered", "refused");
        if (!filled) return fail(filled.error());
        return {};
    });
}

}  // namespace kestrune::db::schema
