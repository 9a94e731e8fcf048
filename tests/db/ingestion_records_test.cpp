// Import items and gaps: lists by scan and status in age order, review updates on a named item,
// the clearing of pending items and gaps, and whether a scan left anything for a project.
#include <gtest/gtest.h>

#include "db/queries/ingestion_records.hpp"
#include "hook_tables_fixture.hpp"

namespace kestrune::db::queries {
namespace {

// Every test starts from the five rows SetUp inserts, two projects with one scan each, on the
// connection and tables of the base fixture. Tests that need their own rows use a further scan id
// or add gaps, which SetUp leaves empty, so expected counts can be worked out from this table
// alone.
class IngestionRecordsTest : public testing::HookTablesTest {
protected:
    // Items of scan s1 (p1) and s2 (p2), created in the order given, a second apart.
    void SetUp() override {
        // Within s1 the stamps run c, a, b, d, which is neither the id order nor the insertion
        // order, so a listing that sorts by either one fails. Item e is the earliest of all but
        // belongs to s2, so it would come first if a query forgot the scan.
        run(R"(INSERT INTO ingestion_item (id, project_id, scan_id, pass, category, source_path, title, status, created_at)
               VALUES ('a', 'p1', 's1', 1, 'doc', 'README.md', 'Readme', 'accepted', '2026-01-01T00:00:02.000Z'),
                      ('b', 'p1', 's1', 1, 'spec', 'SPEC.md', 'Spec', 'pending', '2026-01-01T00:00:03.000Z'),
                      ('c', 'p1', 's1', 2, 'ci', 'ci.yml', 'CI', 'accepted', '2026-01-01T00:00:01.000Z'),
                      ('d', 'p1', 's1', 1, 'route', 'r.ts', 'Route', 'rejected', '2026-01-01T00:00:04.000Z'),
                      ('e', 'p2', 's2', 1, 'doc', 'x.md', 'Other', 'accepted', '2026-01-01T00:00:00.000Z');)");
    }
    // A failed result also turns into an empty list. Comparing with a non-empty list therefore
    // proves that the query succeeded as well.
    std::vector<std::string> ids(const Result<std::vector<IngestionItem>>& items) {
        std::vector<std::string> out;
        if (items) for (const auto& item : *items) out.push_back(item.id);
        return out;
    }
};

TEST_F(IngestionRecordsTest, InsertsReadBackWithTheTablesDefaults) {
    // No change_type or scope_level is given, so the 'new' and 'project' checked below are
    // defaults, as is the status 'pending'.
    NewIngestionItem item{.project_id = "p1", .scan_id = "s3", .pass = 2, .category = "tech_stack",
                          .source_path = "package.json", .title = "Node", .content = R"({"name":"node"})",
                          .confidence = 0.5};
    auto stored = insert_ingestion_item(conn_, item);
    ASSERT_TRUE(stored) << stored.error().to_string();
    EXPECT_EQ(stored->id.size(), 32u);
    EXPECT_EQ(stored->status, "pending");
    EXPECT_EQ(stored->change_type, "new");
    EXPECT_EQ(stored->scope_level, "project");
    EXPECT_DOUBLE_EQ(stored->confidence, 0.5);
    // The same item goes in a second time with only change_type altered: scan, category and source
    // path need not be unique, since the row is known by its generated id.
    item.change_type = "orphaned";
    EXPECT_EQ(insert_ingestion_item(conn_, item)->change_type, "orphaned");
    // The table refuses a pass other than 1 or 2, an unknown category and an unknown project.
    for (auto bad : {NewIngestionItem{item.project_id, item.scan_id, 3, "doc", "f", "t", "{}"},
                     NewIngestionItem{item.project_id, item.scan_id, 1, "nonsense", "f", "t", "{}"},
                     NewIngestionItem{"nope", item.scan_id, 1, "doc", "f", "t", "{}"}}) {
        // Each item breaks one rule and is valid otherwise, so a refusal can be traced to that
        // field. The error kind is Database because the table's own constraints refuse the row.
        const auto refused = insert_ingestion_item(conn_, bad);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind(), AppError::Kind::Database);
    }

    auto gap = insert_ingestion_gap(conn_, {.project_id = "p1", .scan_id = "s3", .category = "ci",
                                            .description = "no CI configuration"});
    ASSERT_TRUE(gap) << gap.error().to_string();
    EXPECT_EQ(gap->suggested_sources, "[]");
    EXPECT_EQ(gap->selected, 0);
    EXPECT_FALSE(gap->processed_at);
    // 'orphaned' was accepted above as an item's change_type, but it is not a category, so the gap
    // is refused although its project and scan are the same as before.
    EXPECT_FALSE(insert_ingestion_gap(conn_, {.project_id = "p1", .scan_id = "s3", .category = "orphaned",
                                              .description = "x"}));
}

TEST_F(IngestionRecordsTest, ListsAScansItemsOldestFirst) {
    EXPECT_EQ(ids(list_ingestion_items(conn_, "s1")), (std::vector<std::string>{"c", "a", "b", "d"}));
    // The status narrows the list and leaves the age order alone: c at second 1 still precedes a
    // at second 2. Without the argument, pending and rejected items are listed too.
    EXPECT_EQ(ids(list_ingestion_items(conn_, "s1", "accepted")), (std::vector<std::string>{"c", "a"}));
    EXPECT_TRUE(ids(list_ingestion_items(conn_, "none")).empty());
}

TEST_F(IngestionRecordsTest, ReviewUpdatesNameAnItemAndAKnownStatus) {
    // The optional last argument replaces the content together with the status.
    ASSERT_TRUE(set_ingestion_item_status(conn_, "b", "edited", R"({"v":2})"));
    auto item = get_ingestion_item(conn_, "b");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->status, "edited");
    EXPECT_EQ(item->content, R"({"v":2})");
    EXPECT_NE(item->updated_at, item->created_at);
    ASSERT_TRUE(set_ingestion_item_scope(conn_, "b", "feature", "login"));
    EXPECT_EQ(get_ingestion_item(conn_, "b")->scope_name, "login");

    // An update that matches no row is reported as NotFound with the id in its text, instead of
    // passing as a success that changed nothing.
    const auto missing = set_ingestion_item_status(conn_, "zz", "accepted");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), AppError::Kind::NotFound);
    EXPECT_EQ(missing.error().payload_text(), "ingestion_item not found: zz");
    EXPECT_FALSE(set_ingestion_item_scope(conn_, "zz", "project", ""));
    EXPECT_EQ(get_ingestion_item(conn_, "zz").error().payload_text(), "ingestion_item not found: zz");

    // The item exists, so this failure comes from the table's status list and has kind Database.
    // The row keeps 'edited' from the earlier update.
    const auto refused = set_ingestion_item_status(conn_, "b", "done");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), AppError::Kind::Database);
    EXPECT_EQ(get_ingestion_item(conn_, "b")->status, "edited");
}

TEST_F(IngestionRecordsTest, ClearsPendingItemsAndGapsOfOneProject) {
    // Gives p2 a pending item too, so that a delete which ignored the project would remove e and
    // be noticed.
    run("UPDATE ingestion_item SET status = 'pending' WHERE id = 'e';");
    ASSERT_TRUE(insert_ingestion_gap(conn_, {.project_id = "p1", .scan_id = "s1", .category = "doc", .description = "x"}));
    ASSERT_TRUE(insert_ingestion_gap(conn_, {.project_id = "p2", .scan_id = "s2", .category = "doc", .description = "y"}));

    // Only b is pending in p1, hence 1, and a repeat finds nothing and returns 0 without an error.
    // The fallback -1 is no possible count, so a failed call cannot match either number.
    EXPECT_EQ(delete_pending_ingestion_items(conn_, "p1").value_or(-1), 1);
    EXPECT_EQ(delete_pending_ingestion_items(conn_, "p1").value_or(-1), 0);
    EXPECT_EQ(ids(list_ingestion_items(conn_, "s1")), (std::vector<std::string>{"c", "a", "d"}));
    EXPECT_EQ(ids(list_ingestion_items(conn_, "s2")), std::vector<std::string>{"e"});

    EXPECT_EQ(delete_ingestion_gaps(conn_, "p1").value_or(-1), 1);
    EXPECT_TRUE(list_ingestion_gaps(conn_, "s1")->empty());
    EXPECT_EQ(list_ingestion_gaps(conn_, "s2")->size(), 1u);
}

TEST_F(IngestionRecordsTest, AScanHasResultsOnlyForItsOwnProject) {
    // This scan has a gap and no items, so its true result can come only from the gap table.
    ASSERT_TRUE(insert_ingestion_gap(conn_, {.project_id = "p2", .scan_id = "gaps-only", .category = "doc", .description = "x"}));
    const std::vector<std::tuple<std::string, std::string, bool>> cases = {
        {"s1", "p1", true}, {"gaps-only", "p2", true}, {"s2", "p1", false}, {"gaps-only", "p1", false}, {"none", "p1", false},
    };
    for (const auto& [scan, project, expected] : cases) {
        // The fallback is the opposite of the expected answer, so a query error fails the case
        // whichever way it was meant to go.
        EXPECT_EQ(scan_has_results(conn_, scan, project).value_or(!expected), expected) << scan << " " << project;
    }
}

}  // namespace
}  // namespace kestrune::db::queries
