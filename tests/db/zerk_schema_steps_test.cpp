// The idempotent schema steps of the judgement tables: an older check table gains its withheld
// count (0 in existing rows) and criteria texts; an older project table gains the judgement
// settings with their defaults; a second run changes nothing; the outcome column refuses words
// outside the four outcomes.
#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "db/schema/foreign_steps.hpp"
#include "support/query_rows.hpp"

namespace kestrune::db::schema::zerk_schema_steps_test {
namespace {

// The queries below select a single column, joining several values into one string where needed,
// so each row compares as one string.
std::vector<std::string> rows(Connection& conn, const std::string& sql) { return kestrune::testing::query_rows(conn, sql); }

TEST(ZerkSchemaSteps, AnOlderCheckTableGainsItsColumnsOnce) {
    auto conn = Connection::open_memory();
    ASSERT_TRUE(conn) << conn.error();
    // The older table is built by hand and already holds a row, because the step has to add its
    // columns to filled tables too.
    ASSERT_TRUE(conn->execute_batch(
        "CREATE TABLE ticket_receipt (id TEXT PRIMARY KEY);"
        "INSERT INTO ticket_receipt (id) VALUES ('R1');"
        "CREATE TABLE receipt_zerk_check (receipt_id TEXT PRIMARY KEY NOT NULL REFERENCES ticket_receipt(id), "
        "verdict TEXT, error TEXT, checked_at TEXT, attempts INTEGER NOT NULL DEFAULT 0, outcome TEXT);"
        "INSERT INTO receipt_zerk_check (receipt_id, verdict) VALUES ('R1', 'on_plan');"));
    ASSERT_TRUE(ensure_zerk_check_columns(*conn));
    // In SQLite `||` with a NULL gives NULL, so coalesce puts a word in its place: count 0 and no
    // criteria text read as `0/null`.
    EXPECT_EQ(rows(*conn, "SELECT files_withheld || '/' || coalesce(criteria_text_json, 'null') FROM receipt_zerk_check"),
              std::vector<std::string>{"0/null"});
    // The count is taken after the first run, so any column the second run added would show as a
    // difference.
    const auto columns = rows(*conn, "SELECT count(*) FROM pragma_table_info('receipt_zerk_check')");
    ASSERT_TRUE(ensure_zerk_check_columns(*conn));
    EXPECT_EQ(rows(*conn, "SELECT count(*) FROM pragma_table_info('receipt_zerk_check')"), columns);
}

TEST(ZerkSchemaSteps, ANewCheckTableAcceptsOnlyTheFourOutcomes) {
    EXPECT_EQ(outcome_check_clause(), "CHECK (outcome IN ('answered', 'refused', 'skipped', 'unanswered'))");
    auto conn = Connection::open_memory();
    ASSERT_TRUE(conn) << conn.error();
    ASSERT_TRUE(conn->execute_batch("CREATE TABLE ticket_receipt (id TEXT PRIMARY KEY);"
                                    "INSERT INTO ticket_receipt (id) VALUES ('R1'), ('R2'), ('R3');"));
    // There is no check table yet, so here the step creates it; ticket_receipt exists for its rows
    // to refer to.
    ASSERT_TRUE(ensure_zerk_check_columns(*conn));
    EXPECT_TRUE(conn->execute("INSERT INTO receipt_zerk_check (receipt_id, outcome) VALUES ('R1', 'skipped')"));
    // NULL passes because `NULL IN (...)` is NULL, and a CHECK refuses a row only when its
    // expression is false.
    EXPECT_TRUE(conn->execute("INSERT INTO receipt_zerk_check (receipt_id, outcome) VALUES ('R2', NULL)"));
    // R3 is a known receipt, so the refusal comes from the outcome: the comparison minds case, and
    // `Answered` is not `answered`.
    EXPECT_FALSE(conn->execute("INSERT INTO receipt_zerk_check (receipt_id, outcome) VALUES ('R3', 'Answered')"));
}

TEST(ZerkSchemaSteps, AnOlderProjectGainsTheJudgementSettingsWithTheirDefaults) {
    auto conn = Connection::open_memory();
    ASSERT_TRUE(conn) << conn.error();
    // The stored zerk_notify of 0 differs from its default of 1, so the fifth value below shows
    // that the step keeps a setting already made.
    ASSERT_TRUE(conn->execute_batch("CREATE TABLE project (id TEXT PRIMARY KEY, zerk_notify INTEGER NOT NULL DEFAULT 1);"
                                    "INSERT INTO project (id, zerk_notify) VALUES ('P', 0);"));
    ASSERT_TRUE(ensure_zerk_columns(*conn));
    EXPECT_EQ(rows(*conn,
                   "SELECT zerk_alert_floor || '/' || zerk_file_threshold || '/' || zerk_send_diffs || '/' || "
                   "zerk_alert_on_deterministic || '/' || zerk_notify || '/' || zerk_send_prompts || '/' || "
                   "zerk_budget_per_week || '/' || zerk_cost_ratio || '/' || zerk_max_file_guard FROM project"),
              std::vector<std::string>{"0.3/0.5/1/0/0/0/1.0/2.0/0.0"});
    ASSERT_TRUE(ensure_zerk_columns(*conn));
    // Ten columns are the id and the nine settings read above; the table began with two, so the
    // step added eight, once.
    EXPECT_EQ(rows(*conn, "SELECT count(*) FROM pragma_table_info('project')"), std::vector<std::string>{"10"});
}

}  // namespace
}  // namespace kestrune::db::schema::zerk_schema_steps_test
