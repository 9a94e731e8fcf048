// The supersede step of a work-intent declaration: which of the session's open intents a new one
// closes (all without a folder; with one, those without a folder or in the same work directory),
// the ticket it continues, the closing time, and that a refused insert leaves every intent open.
#include <gtest/gtest.h>

#include "db/queries/work_intents.hpp"
#include "hook_tables_fixture.hpp"

namespace kestrune::db::queries {
namespace {

using WorkIntentsTest = testing::HookTablesTest;

// Folders under /repoA and /repoB share their repository's key; anything else is its own key.
std::string test_key(std::string_view cwd) {
    for (std::string_view repo : {"/repoA", "/repoB"}) {
        if (cwd.starts_with(repo)) return std::string(repo);
    }
    return std::string(cwd);
}

DeclaredIntent declare(Connection& conn, std::string_view at, std::optional<std::string> task,
                       std::optional<std::string> cwd, std::string_view text = "x") {
    auto declared = supersede_and_insert_work_intent(
        conn, NewWorkIntent{"p1", text, "declare_intent", at, std::move(task), std::string("s"), std::move(cwd), std::nullopt},
        test_key);
    EXPECT_TRUE(declared) << declared.error().to_string();
    return declared.value_or(DeclaredIntent{});
}

TEST_F(WorkIntentsTest, AFolderClosesOnlyItsRepositoryAndFolderlessIntents) {
    declare(conn_, "2030-01-01T00:00:00Z", std::string("t1"), std::string("/repoA/src"));
    declare(conn_, "2030-01-01T00:00:01Z", std::nullopt, std::string("/repoB"));
    const auto loose = declare(conn_, "2030-01-01T00:00:02Z", std::nullopt, std::nullopt);
    EXPECT_EQ(loose.superseded, 2u) << "no folder: every open intent of the session";
    const auto b2 = declare(conn_, "2030-01-01T00:00:03+01:00", std::nullopt, std::string("/repoB/lib"));
    EXPECT_EQ(b2.superseded, 1u) << "only the folderless one is still open";
    const auto a2 = declare(conn_, "2030-01-01T00:00:04Z", std::nullopt, std::string("/repoA/docs"));
    EXPECT_EQ(a2.superseded, 0u) << "the repoB intent stays open";
    EXPECT_EQ(text("SELECT closed_at FROM work_intent WHERE id = '" + loose.id + "'"), "2029-12-31T23:00:03.000Z");
    EXPECT_EQ(text("SELECT closed_at FROM work_intent WHERE id = '" + b2.id + "'"), "<null>");
    // The newest open intent named no ticket, so the folderless one continues none.
    EXPECT_EQ(text("SELECT coalesce(task_id, '-') FROM work_intent WHERE id = '" + loose.id + "'"), "-");
}

TEST_F(WorkIntentsTest, ADeclarationWithoutTicketContinuesTheOneItCloses) {
    declare(conn_, "2030-01-01T00:00:00Z", std::string("t1"), std::nullopt);
    const auto next = declare(conn_, "2030-01-01T00:00:01Z", std::nullopt, std::nullopt);
    EXPECT_EQ(next.superseded, 1u);
    EXPECT_EQ(text("SELECT task_id FROM work_intent WHERE id = '" + next.id + "'"), "t1");
    EXPECT_EQ(text("SELECT closed_at FROM work_intent WHERE task_id = 't1' AND id != '" + next.id + "'"),
              text("SELECT declared_at FROM work_intent WHERE id = '" + next.id + "'"));
}

TEST_F(WorkIntentsTest, ARefusedInsertLeavesTheOpenIntentsOpen) {
    declare(conn_, "2030-01-01T00:00:00Z", std::string("t1"), std::nullopt);
    const std::string too_long(kWorkIntentTextMaxBytes + 1, 'a');
    for (const auto& [at, text_value] : {std::pair<std::string, std::string>{"2030-01-01T00:00:01Z", too_long},
                                         {"yesterday", "x"}}) {
        auto refused = supersede_and_insert_work_intent(
            conn_, NewWorkIntent{"p1", text_value, "declare_intent", at, std::nullopt, std::string("s"), std::nullopt, std::nullopt},
            test_key);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind(), AppError::Kind::Invalid);
    }
    EXPECT_EQ(count("SELECT count(*) FROM work_intent WHERE closed_at IS NULL"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM work_intent"), 1);
}

}  // namespace
}  // namespace kestrune::db::queries
