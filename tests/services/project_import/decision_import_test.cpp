// The decision log taken from a markdown table in the accepted documents: which document and
// table are read, how cells become decisions, and that each is a create through the road.
#include "services/project_import/decision_import.hpp"

#include <gtest/gtest.h>

#include "import_write_db.hpp"

namespace kestrune::services::project_import {
namespace {

using import_write_db::doc_item;
using import_write_db::ImportWriteDb;

// The text stops right after the separator row, so a case appends data rows directly. A row needs
// a cell for each of the three columns: "| A | | |" is decision A with empty Status and Forbids.
constexpr const char* kTable =
    "# Architecture\n\n## Key Decisions\n\n"
    "| Decision | Status | Forbids |\n|---|:---:|---|\n";

// Imports with these items and answers the stored decisions as "decision|rationale|forbids".
std::vector<std::string> imported(ImportWriteDb& fixture, const std::vector<db::queries::IngestionItem>& items,
                                  std::size_t* count = nullptr) {
    // The guard stays held until the function returns, so the query below goes through it
    // directly; fixture.rows() would take the same lock a second time.
    auto held = db::db_lock_guard(fixture.db(), "test::import");
    auto outcome = import_decisions_from_documents(*held.guard, fixture.road(), "P", items);
    EXPECT_TRUE(outcome) << outcome.error();
    // Written only on success. After a failed import the caller's value stays as it was, and the
    // stored rows are still returned because EXPECT_TRUE does not stop the function.
    if (count && outcome) *count = outcome->recorded;
    // Order by rowid is the order of insertion, so the expected lists follow the rows of the
    // document.
    return kestrune::testing::query_rows(*held.guard,
                                         "SELECT decision, rationale, forbids FROM decision_log "
                                         "WHERE project_id = 'P' ORDER BY rowid");
}

TEST(DecisionImportTest, TableShapesGiveTheseDecisions) {
    struct Case {
        const char* name;
        std::string document;
        std::vector<std::string> decisions;
    };
    // In the cell "**A** - why" the closed bold part becomes the decision, the dash is dropped and
    // the rest is the rationale; the status Accepted then makes it "why [Status: Accepted]".
    // Columns are found by header name, not position: with Status first, the one-cell row "|
    // Accepted |" has nothing under Decision and is skipped, while "| Proposed | Later |" gives
    // "Later".
    const Case cases[] = {
        {"bold title, em dash and sentence; unclosed bold kept whole",
         std::string(kTable) + "| **Use SQLite** \u2014 one file, no server | | |\n| **Unclosed title | | |\n",
         {"Use SQLite|one file, no server|[]", "**Unclosed title||[]"}},
        {"status appended, with no space when the rationale is empty",
         std::string(kTable) + "| **A** - why | Accepted | |\n| B | Proposed | |\n",
         {"A|why [Status: Accepted]|[]", "B|[Status: Proposed]|[]"}},
        {"forbids split at commas, trimmed; only commas give an empty list",
         std::string(kTable) + "| A | | mysql ,  postgres |\n| B | | , , |\n",
         {R"(A||["mysql","postgres"])", "B||[]"}},
        {"a short row is skipped and the table goes on",
         "## Decisions\n| Status | Decision |\n|--|--|\n| Accepted |\n| Proposed | Later |\n",
         {"Later|[Status: Proposed]|[]"}},
        {"an empty line ends the table", std::string(kTable) + "| A | | |\n\n| B | | |\n", {"A||[]"}},
        {"text and blank lines between heading and table are passed over",
         "## Key Decisions\nWhat we chose.\n\n| Decision |\n| --- |\n| A |\n", {"A||[]"}},
        {"a heading between heading and table: no table",
         "## Key Decisions\nWhat we chose.\n### Table\n| Decision |\n| --- |\n| A |\n", {}},
        {"the word decision alone is no decisions heading",
         "## Architecture Decision Records\n| Decision |\n| --- |\n| A |\n", {}},
        {"separator with an empty cell", "## Decisions\n| Decision | Status |\n| --- | |\n| A | x |\n", {}},
        {"separator with other characters", "## Decisions\n| Decision |\n| -=- |\n| A |\n", {}},
        {"no decision column", "## Decisions\n| Choice | Status |\n| --- | --- |\n| A | x |\n", {}},
        {"carriage returns are dropped", "## Decisions\r\n| Decision |\r\n|---|\r\n| A |\r\n", {"A||[]"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new database for each case: the decision text "A" comes back in several of them and
        // would be skipped as already stored.
        ImportWriteDb fixture;
        std::size_t count = 0;
        EXPECT_EQ(imported(fixture, {doc_item("docs/architecture.md", c.document)}, &count), c.decisions);
        EXPECT_EQ(count, c.decisions.size());
    }
}

TEST(DecisionImportTest, EachDecisionIsAnImportCreateMadeByTheUser) {
    ImportWriteDb fixture;
    imported(fixture, {doc_item("docs/architecture.md", std::string(kTable) + "| A | | |\n| B | | |\n")});
    // NULL prints as "-", so task and agent are NULL while the alternatives are an empty string.
    // The decision counts as made by the user although the operation below is logged for the
    // system.
    EXPECT_EQ(fixture.rows("SELECT made_by, task_id, agent_name, alternatives_considered FROM decision_log"),
              (std::vector<std::string>{"user|-|-|", "user|-|-|"}));
    // One operation for each decision, not one for the batch. The fixture inserts its project with
    // plain SQL, which leaves no operation here.
    EXPECT_EQ(fixture.rows("SELECT kind, entity, actor, actor_detail FROM sync_op ORDER BY seq"),
              (std::vector<std::string>{"create|decision|system|import", "create|decision|system|import"}));
}

TEST(DecisionImportTest, OnlyTheFirstDecisionDocumentWithTextIsRead) {
    const std::string table = std::string(kTable) + "| From decisions.md | | |\n";
    struct Case {
        const char* name;
        std::vector<db::queries::IngestionItem> items;
        std::vector<std::string> decisions;
    };
    // Priority comes from the path, not the place in the list: architecture.md wins in the first
    // case although decisions.md is listed before it. Once a document with text is chosen there is
    // no second try, even if it holds no table. "DOCS/Decisions.md" shows that letter case in the
    // path does not matter.
    const Case cases[] = {
        {"architecture.md without a table hides decisions.md",
         {doc_item("docs/decisions.md", table), doc_item("docs/architecture.md", "# Architecture\nNo table.")},
         {}},
        {"a rejected or pending architecture.md is not read",
         {doc_item("docs/architecture.md", "# none", "rejected"), doc_item("DOCS/Decisions.md", table),
          doc_item("architecture.md", "# none", "pending")},
         {"From decisions.md||[]"}},
        {"an edited item replaced by plain text holds no document",
         {doc_item("docs/decisions.md", table), [] {
              // doc_item wraps its text as {"preview": ...}; overwriting the content leaves a
              // string that is not JSON, so the search moves on to decisions.md.
              auto item = doc_item("docs/architecture.md", "");
              item.content = "just text";
              item.status = "edited";
              return item;
          }()},
         {"From decisions.md||[]"}},
        {"another project's item is not read",
         {[&] {
             // The import is called for P and must filter the items by project itself.
             auto item = doc_item("docs/architecture.md", table);
             item.project_id = "Q";
             return item;
         }()},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImportWriteDb fixture;
        EXPECT_EQ(imported(fixture, c.items), c.decisions);
    }
}

TEST(DecisionImportTest, ExistingTextsAreSkippedByteForByteOnly) {
    ImportWriteDb fixture;
    // No value is given for forbids, so the "[]" expected for this row is the column's default.
    fixture.exec("INSERT INTO decision_log (id, project_id, decision, rationale, made_by) "
                 "VALUES ('d0', 'P', 'Use SQLite', 'old', 'user')");
    std::size_t count = 0;
    const auto rows = imported(
        fixture,
        {doc_item("docs/architecture.md",
                  std::string(kTable) + "| Use SQLite | | |\n| use sqlite | | |\n| A | | |\n| A | | |\n")},
        &count);
    // Decisions recorded in this run are not duplicates of each other.
    EXPECT_EQ(rows, (std::vector<std::string>{"Use SQLite|old|[]", "use sqlite||[]", "A||[]", "A||[]"}));
    // Four table rows less the one already stored; d0 is among the rows but not in the count.
    EXPECT_EQ(count, 3u);
}

TEST(DecisionImportTest, SplitTableRowKeepsEmptyCellsInPlace) {
    // Runs of pipes and blanks at both ends add no cells, while the blank between "a" and "b"
    // stays as an empty one. Dropping it would move "b" under the wrong header.
    EXPECT_EQ(split_table_row("  || a |  | b ||  "), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(split_table_row("|x|"), (std::vector<std::string>{"x"}));
}

}  // namespace
}  // namespace kestrune::services::project_import
