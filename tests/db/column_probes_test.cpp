// The column probe the schema steps decide with: names are bound, never spliced into SQL.
#include "db/schema/column_probes.hpp"

#include <gtest/gtest.h>

#include "db/connection.hpp"

namespace kestrune::db::schema {
namespace {

TEST(TableHasColumn, AnswersFromTheTableInfo) {
    auto conn = *Connection::open_memory();
    ASSERT_TRUE(conn.execute_batch("CREATE TABLE item(id TEXT, name TEXT); CREATE VIEW item_ids AS SELECT id FROM item;"));
    struct Case {
        const char* table;
        const char* column;
        bool present;
    };
    const Case cases[] = {
        {"item", "name", true},
        {"item", "path", false},
        {"item_ids", "id", true},
        {"missing", "id", false},  // a missing table reads as a missing column
        {"item", "name' OR '1'='1", false},
    };
    for (const auto& c : cases) {
        auto present = table_has_column(conn, c.table, c.column);
        ASSERT_TRUE(present) << present.error().to_string();
        EXPECT_EQ(*present, c.present) << c.table << "." << c.column;
    }
}

}  // namespace
}  // namespace kestrune::db::schema
