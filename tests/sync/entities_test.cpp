// The synced kinds: their descriptions must match the real schema, lookups are exact, local-only
// columns are stripped and boolean columns coerced as the other devices expect, and the room
// position of an operation admits only the values the protocol gives it.
#include <set>

#include "support/main_db.hpp"
#include "support/temp_folder.hpp"
#include "sync/entities.hpp"
#include "sync/json_values.hpp"
#include "sync_fixture.hpp"

namespace kestrune::sync {
namespace {

using nlohmann::json;
using testing::SyncDbTest;

// Checks the table of synced kinds from two sides. The tests on this fixture go to the migrated
// database, comparing each `RowSpec` with the real columns and trying operation positions against
// the schema's own check. The others need no database: they feed names and JSON rows to the
// lookup, stripping and coercion functions. A column or kind changed on one side only shows up
// here as a mismatch.
class EntitiesSchemaTest : public SyncDbTest {};

TEST_F(EntitiesSchemaTest, EveryDescribedColumnExistsInItsTable) {
    // A new kind has to be counted here as well, which also keeps the loop from passing on an
    // empty list.
    ASSERT_EQ(row_specs().size(), 12u);
    for (const RowSpec& spec : row_specs()) {
        SCOPED_TRACE(spec.entity);
        EXPECT_EQ(spec.columns.front(), "id");
        EXPECT_TRUE(spec.has_column("created_at"));
        std::set<std::string> table_columns;
        for (const auto& name : rows("SELECT name FROM pragma_table_info('" + std::string(spec.table) + "')")) {
            table_columns.insert(name);
        }
        for (auto column : spec.columns) EXPECT_TRUE(table_columns.contains(std::string(column))) << column;
    }
}

TEST(EntityNamesTest, LookupIsExactAndCaseSensitive) {
    struct Case {
        const char* text;
        const char* table;  // nullptr: not a kind
    };
    // The kind and its table can differ: "decision" is stored in `decision_log`, yet the table
    // name is itself no kind. Case, a trailing space and the empty text are not forgiven either.
    const Case cases[] = {
        {"decision", "decision_log"}, {"decision_log", nullptr}, {"task", "task"}, {"Task", nullptr},
        {"task ", nullptr},           {"hook", "hook"},          {"", nullptr},    {"taxonomy_entry", "taxonomy_entry"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const RowSpec* spec = row_spec_for(c.text);
        // Fatal on a mismatch; the three lookups must agree on whether the text is a kind.
        ASSERT_EQ(spec != nullptr, c.table != nullptr);
        if (spec) {
            EXPECT_EQ(spec->table, c.table);
        }
        EXPECT_EQ(canonical_entity_name(c.text).has_value(), c.table != nullptr);
        EXPECT_EQ(ensure_known_entity(c.text).has_value(), c.table != nullptr);
    }
    EXPECT_EQ(ensure_known_entity("Task").error().to_string(), "unknown entity type: Task");
}

TEST(EntityNamesTest, RowsStripOnlyTheHookLocalColumns) {
    const json hook_row = {{"id", "h"}, {"name", "n"}, {"system_origin", 1}, {"install_targets", "[\"claude\"]"}};
    EXPECT_EQ(strip_local_columns("hook", hook_row), (json{{"id", "h"}, {"name", "n"}}));
    // The same keys on another kind are that kind's business.
    EXPECT_EQ(strip_local_columns("task", hook_row), hook_row);
    // A value that is not an object passes through unchanged, and a row lacking the local columns
    // is no error.
    EXPECT_EQ(strip_local_columns("hook", json::array({1, 2})), json::array({1, 2}));
    EXPECT_EQ(strip_local_columns("hook", json{{"id", "h"}}), (json{{"id", "h"}}));
    EXPECT_EQ(local_only_columns("hook").size(), 2u);
    EXPECT_TRUE(local_only_columns("project").empty());
}

TEST(EntityNamesTest, BooleanColumnsCoerceOnlyIntegers) {
    struct Case {
        json active;
        json expected;
    };
    // Any non-zero integer becomes true, so -7 does too. A float, a text and null stay as they
    // are, and so does 18446744073709551615, which does not fit a signed 64-bit integer, whereas
    // an unsigned 5 does and is coerced.
    const Case cases[] = {
        {0, false},           {1, true},        {-7, true},  {json(std::uint64_t{5}), true},
        {1.0, 1.0},           {"1", "1"},       {nullptr, nullptr},
        {json(std::uint64_t{18446744073709551615ull}), json(std::uint64_t{18446744073709551615ull})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.active.dump());
        json row = {{"active", c.active}, {"priority", 1}};
        coerce_bool_columns(row, bool_columns("hook"));
        // `json_equal` is used because the library's `==` takes 1 and 1.0 as equal and would miss
        // a change of number type.
        EXPECT_TRUE(json_equal(row["active"], c.expected));
        EXPECT_TRUE(json_equal(row["priority"], 1)) << "only the listed columns change";
    }
    EXPECT_TRUE(bool_columns("task").empty());
    json not_an_object = json::array({1});
    coerce_bool_columns(not_an_object, bool_columns("hook"));
    EXPECT_EQ(not_an_object, json::array({1}));
}

TEST_F(EntitiesSchemaTest, OperationSeqAdmitsOnlyOutboxRoomRetiredAndRejected) {
    struct Case {
        const char* seq;
        bool accepted;
    };
    // NULL must stay first: it creates 'op1', the row that every later update aims at. An update
    // matching no row would succeed and hide a missing check.
    const Case cases[] = {{"NULL", true}, {"1", true}, {"42", true}, {"-1", true}, {"-2", true},
                          {"0", false},   {"-3", false}, {"-100", false}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seq);
        const std::string id = "op" + std::to_string(++n);
        auto inserted = main().execute_batch(
            "INSERT INTO sync_op (op_id, project_id, device_id, counter, seq, kind, entity, entity_id, actor) "
            "VALUES ('" + id + "', 'P', 'd', 1, " + c.seq + ", 'create', 'task', 't', 'user')");
        // The range is enforced by the database itself, since plain SQL is refused with the same
        // message whichever code wrote it.
        EXPECT_EQ(inserted.has_value(), c.accepted);
        if (!c.accepted) {
            EXPECT_NE(inserted.error().to_string().find("sync_op.seq out of range"), std::string::npos);
        }
        // The same values through an update of an existing row.
        auto updated = main().execute_batch("UPDATE sync_op SET seq = " + std::string(c.seq) + " WHERE op_id = 'op1'");
        EXPECT_EQ(updated.has_value(), c.accepted);
    }
}

}  // namespace
}  // namespace kestrune::sync
