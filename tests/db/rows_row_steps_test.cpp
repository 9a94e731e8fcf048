// Strict column kinds, collection semantics and the row steps with behaviour of their own.
#include <cmath>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "db/rows/row_steps.hpp"
#include "support/main_db.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::db::rows {
namespace {

Connection memory_db() {
    auto c = Connection::open_memory();
    EXPECT_TRUE(c.has_value());
    return std::move(*c);
}

// The statement belongs to the connection it was prepared on, so the tests declare the connection
// first and it is destroyed last.
Statement prepared(Connection& c, std::string_view sql) {
    auto s = c.prepare(sql);
    EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().to_string());
    return std::move(*s);
}

TEST(RowsColumnKinds, StrictClassesPerKind) {
    auto c = memory_db();
    auto s = prepared(c, "SELECT 2, 0, NULL, 3.0, 3, 'x'");
    // The step must come before the reads, as there is no current row until it has returned true.
    ASSERT_TRUE(*s.step());
    // A flag need not be stored as 1: the value 2 also reads as true.
    EXPECT_EQ(read_flag(s, 0).value(), true);
    EXPECT_EQ(read_flag(s, 1).value(), false);
    EXPECT_FALSE(read_flag(s, 2).has_value());          // NULL in a flag fails
    EXPECT_FALSE(read_integer(s, 3).has_value());       // REAL in an integer column fails
    EXPECT_DOUBLE_EQ(read_real(s, 4).value(), 3.0);     // INTEGER in a real column is accepted
    EXPECT_FALSE(read_text(s, 2).has_value());
    EXPECT_FALSE(read_optional_text(s, 4).has_value()); // wrong class even when nullable
    // The two layers differ: the read itself succeeds, and the optional inside it is empty because
    // the column is NULL.
    EXPECT_FALSE(read_optional_text(s, 2).value().has_value());
    EXPECT_FALSE(read_text(s, 6).has_value());          // invalid index
}

TEST(RowsColumnKinds, InvalidUtf8TextFails) {
    auto c = memory_db();
    // The byte c3 opens a two-byte sequence that needs a continuation byte from 80 to bf, and 28
    // is not one. The cast relabels the blob as TEXT without checking it, so the bad bytes reach
    // the reader.
    auto s = prepared(c, "SELECT CAST(x'c328' AS TEXT)");
    ASSERT_TRUE(*s.step());
    EXPECT_FALSE(read_text(s, 0).has_value());
}

TEST(RowsColumnKinds, BytesAreABlobsOwnNotCheckedForUtf8) {
    auto c = memory_db();
    auto s = prepared(c, "SELECT x'61ff00fe', NULL, 'text'");
    ASSERT_TRUE(*s.step());
    // The length is given because the value holds a zero byte; without it the expected string
    // would end after two bytes.
    EXPECT_EQ(read_optional_bytes(s, 0).value(), std::string("a\xff\0\xfe", 4));
    EXPECT_FALSE(read_optional_bytes(s, 1).value().has_value());
    EXPECT_FALSE(read_optional_bytes(s, 2).has_value());  // text is not taken for bytes
}

TEST(RowsCollect, EmptyQueryGivesEmptyListAndFirstErrorDiscardsItems) {
    auto c = memory_db();
    auto empty = prepared(c, "SELECT 'a' WHERE 0");
    auto none = collect_rows(empty, next_text_row);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());

    // The first row is read well and the second fails on its NULL. The caller gets the error
    // alone, not a list holding 'a'.
    auto mixed = prepared(c, "SELECT 'a' UNION ALL SELECT NULL UNION ALL SELECT 'c'");
    auto failed = collect_rows(mixed, next_text_row);
    EXPECT_FALSE(failed.has_value());

    // With the optional step the same NULL is an item of its own, so the list has two entries and
    // the second is empty.
    auto optional = prepared(c, "SELECT 'a' UNION ALL SELECT NULL");
    auto kept = collect_rows(optional, next_optional_text_row);
    ASSERT_TRUE(kept.has_value());
    ASSERT_EQ(kept->size(), 2u);
    EXPECT_FALSE((*kept)[1].has_value());

    // The same failing NULL through the wrapped step, whose error is an AppError and so can be
    // asked for its kind.
    auto wrapped = prepared(c, "SELECT NULL");
    auto as_app = collect_rows(wrapped, next_text_row_wrapped);
    ASSERT_FALSE(as_app.has_value());
    EXPECT_EQ(as_app.error().kind(), AppError::Kind::Database);
}

// The prepare-and-bind forms: values bound in order, every failure an AppError whatever the
// step's convention, and a one-row read that tells "no row" from a row.
TEST(RowsSelect, BindsInOrderAndReportsFailuresAsAppErrors) {
    auto c = memory_db();
    // The arguments after the step are bound by position, "a" to ?1 and "b" to ?2.
    auto listed = select_rows(c, "SELECT ?1 UNION ALL SELECT ?2", next_text_row, "a", "b");
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(*listed, (std::vector<std::string>{"a", "b"}));
    // This one fails while the SQL is prepared, the next while the row is read. Both must come out
    // as the same kind, although next_text_row is not the wrapped step.
    auto bad_sql = select_rows(c, "SELECT FROM", next_text_row);
    ASSERT_FALSE(bad_sql);
    EXPECT_EQ(bad_sql.error().kind(), AppError::Kind::Database);
    auto bad_row = select_first_row(c, "SELECT NULL", next_text_row);
    ASSERT_FALSE(bad_row);
    EXPECT_EQ(bad_row.error().kind(), AppError::Kind::Database);

    // The query yields two rows, but only the first is returned and the second is no error.
    auto first = select_first_row(c, "SELECT ?1 UNION ALL SELECT 'second'", next_text_row_wrapped, "first");
    EXPECT_EQ(row_or(std::move(first), AppError::not_found("none")).value(), "first");
    // An empty result is not a failure for select_first_row; row_or is what turns it into the
    // error passed in, here NotFound with the text "none". When there is a row, as above, that
    // error goes unused.
    auto missing = row_or(select_first_row(c, "SELECT 'a' WHERE 0", next_text_row_wrapped), AppError::not_found("none"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), AppError::Kind::NotFound);
    EXPECT_EQ(missing.error().to_string(), "none");
}

TEST(RowsRowAsJson, SortedMembersNullsForBlobsAndNonFiniteLaterNameWins) {
    auto c = memory_db();
    // The literal 1e999 is too large for a double and becomes infinity, which JSON cannot express,
    // so the member is written as null like the blob.
    auto s = prepared(c, "SELECT -5, x'00', 1e999, 'text', 1.5, 'first', 'second'");
    // Names are matched to columns by position. "dup" stands for columns 5 and 6, so 'second'
    // replaces 'first' and seven columns give six members.
    std::vector<std::string> names = {"zeta", "blob", "inf", "alpha", "real", "dup", "dup"};
    // collect_rows hands its step only the statement, so the lambda carries the names along.
    auto rows = collect_rows(s, [&](Statement& st) { return next_row_as_json(st, names); });
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].dump(), R"({"alpha":"text","blob":null,"dup":"second","inf":null,"real":1.5,"zeta":-5})");

    // Two names against one column: "b" has no column to read, and the row fails instead of
    // leaving the member out.
    auto longer = prepared(c, "SELECT 1");
    std::vector<std::string> too_many = {"a", "b"};
    EXPECT_FALSE(collect_rows(longer, [&](Statement& st) { return next_row_as_json(st, too_many); }).has_value());
}

TEST(RowsHookTrigger, KindMatchedExactly) {
    auto c = memory_db();
    // The fifth column holds the kind and the last one the notified flag, stored as 1 here.
    auto good = prepared(c, "SELECT 'i','p','s',NULL,'test_weakened','a.rs','', '', 't', 1");
    auto ok = collect_rows(good, next_hook_trigger_row);
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ((*ok)[0].kind, HookTriggerKind::TestWeakened);
    EXPECT_TRUE((*ok)[0].notified);

    // A capital letter is enough to make the kind unknown. The row is refused, and the error
    // quotes the stored text unchanged.
    auto bad = prepared(c, "SELECT 'i','p','s',NULL,'Test_deleted','a.rs','', '', 't', 0");
    auto failed = collect_rows(bad, next_hook_trigger_row);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().to_string(), "unknown hook trigger kind Test_deleted");
}

TEST(RowsMoveStatusCount, ThreePairsWithoutUserMoves) {
    // Declared before the connection so that it is destroyed after it, since the database file
    // lives inside this folder.
    kestrune::testing::TempFolder folder;
    auto c = kestrune::testing::migrated_main_db(folder / "kestrune.db");
    // Parents go in before the rows that name them: project, phase, tasks, receipt, then the
    // moves.
    ASSERT_TRUE(c.execute_batch(R"sql(
        INSERT INTO project (id, name, goal_statement) VALUES ('p', 'P', 'g');
        INSERT INTO phase (id, project_id, name, phase_order) VALUES ('ph', 'p', 'One', 1);
        INSERT INTO task (id, phase_id, name) VALUES ('t1', 'ph', 'a'), ('t2', 'ph', 'b');
        INSERT INTO ticket_receipt (id, task_id, project_id, trigger, built_at, judge, content_hash, touched_json,
            explained_json, unexplained_json, facts_json, detector_json, sources_json, proposal)
        VALUES ('r', 't1', 'p', 'review', 't', 'd', 'h', '[]', '{}', '[]', '[]', '{}', '{}', 'clean');
        INSERT INTO pending_move (id, project_id, receipt_id, path, from_task_id, to_task_id, source, status, created_at)
        VALUES ('m1', 'p', 'r', 'a.rs', 't1', 't2', 'same_blob', 'pending', 't'),
               ('m2', 'p', 'r', 'b.rs', 't1', 't2', 'user', 'pending', 't'),
               ('m3', 'p', 'r', 'c.rs', 't1', 't2', 'agent_justify', 'dismissed', 't');
    )sql").has_value());
    // Moves m1 and m2 are both pending, but m2 has the source 'user' and is left out, so pending
    // is 1 and not 2. The dismissed m3 counts, as its source is 'agent_justify'.
    auto counts = next_move_status_count(c, "p");
    ASSERT_TRUE(counts.has_value());
    // The order of the pairs is part of the result, and a status without moves is still listed
    // with 0.
    std::vector<std::pair<std::string, std::int64_t>> expected = {{"pending", 1}, {"confirmed", 0}, {"dismissed", 1}};
    EXPECT_EQ(*counts, expected);
    // A project with no moves still gets its three pairs, which is why the sum below can index
    // them directly.
    auto none = next_move_status_count(c, "other");
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ((*none)[0].second + (*none)[1].second + (*none)[2].second, 0);
}

TEST(RowsSpecEvent, ReadsTwelveColumnsWithNullableOnesAbsent) {
    auto c = memory_db();
    auto s = prepared(c,
                      "SELECT 7, '2024-05-01T10:00:00.000Z', 'task', 't1', 'updated', 'status', 'todo', 'done', "
                      "'agent', 'claude', 3, 'op9' "
                      "UNION ALL SELECT 8, '2024-05-01T10:00:01.000Z', 'task', 't1', 'created', NULL, NULL, NULL, "
                      "'user', '', NULL, NULL");
    // Each call moves the statement on by one row. The outer result tells failure from success,
    // the inner optional tells a row from the end.
    auto first = next_spec_event_row(s);
    ASSERT_TRUE(first.has_value() && first->has_value());
    // Refers into first, so first must not be reassigned while e is in use.
    const SpecEvent& e = **first;
    EXPECT_EQ(e.id, 7);
    EXPECT_EQ(e.event_type, "updated");
    EXPECT_EQ(e.new_value, "done");
    EXPECT_EQ(e.actor_detail, "claude");
    EXPECT_EQ(e.snapshot_id, 3);
    EXPECT_EQ(e.op_id, "op9");
    auto second = next_spec_event_row(s);
    ASSERT_TRUE(second.has_value() && second->has_value());
    EXPECT_FALSE((*second)->field_changed);
    EXPECT_FALSE((*second)->snapshot_id);
    EXPECT_FALSE((*second)->op_id);
    // Both rows are used up, so the third call succeeds with an empty optional; running out of
    // rows is not an error.
    auto end = next_spec_event_row(s);
    ASSERT_TRUE(end.has_value());
    EXPECT_FALSE(end->has_value());

    // The ninth column, the actor, is NULL here. Unlike the three NULL columns before it, it may
    // not be absent, so the whole row fails.
    auto null_actor = prepared(c, "SELECT 1, 't', 'task', 't1', 'created', NULL, NULL, NULL, NULL, '', NULL, NULL");
    EXPECT_FALSE(next_spec_event_row(null_actor).has_value());
}

}  // namespace
}  // namespace kestrune::db::rows
