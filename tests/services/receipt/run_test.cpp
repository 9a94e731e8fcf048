// The receipt build run: directory pruning of the gathered paths, the in-flight set, and whole
// builds on a real database file and repository (stored once, unchanged content adds no version,
// a ticket of another project stores nothing).
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "db/lock_guard.hpp"
#include "services/receipt/run.hpp"
#include "support/libgit_repo.hpp"
#include "support/main_db.hpp"
#include "support/query_rows.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::receipt {
namespace {

namespace fs = std::filesystem;

// The first two tests call the pruning and the in-flight set directly; the others share a fixture
// and go through build_with_claims. That fixture lays out a repository and a seeded database, then
// hands both to the build through one context. Each build test reads its outcome twice, from the
// returned value and from the rows left in the tables. The fixture's helpers take the database
// lock for one call only, so it is free again when the next build starts.
TEST(ReceiptRunPruning, DirectoriesLeaveEveryListAndEmptyClassesDisappear) {
    kestrune::testing::TempFolder root("receipt-prune");
    // Paths in the lists are relative to this root, and what lies on disk decides their fate: src
    // is a real directory and goes, while src/a.rs is a file and stays.
    fs::create_directories(root / "src");
    fs::create_directories(root / "real");
    std::ofstream(root / "src" / "a.rs") << "x";
    // A link to a folder is no directory; a path that is not there stays.
    fs::create_directory_symlink(root / "real", root / "link");

    ReceiptInputs inputs;
    inputs.touched_paths = {"gone.rs", "link", "src", "src/a.rs"};
    // agent_shell holds nothing but src, so pruning empties it and the whole entry must vanish.
    // agent loses src but keeps src/a.rs, so its entry stays.
    inputs.provenance_paths = {{"agent", {"src", "src/a.rs"}}, {"agent_shell", {"src"}}, {"trailer", {"gone.rs"}}};
    // Having an owning ticket does not save a directory: src goes although T2 is set, and link
    // stays although it has no ticket.
    inputs.foreign_agent_paths = {{"src", std::string("T2")}, {"link", std::nullopt}};
    prune_directory_paths(inputs, root.path());

    EXPECT_EQ(inputs.touched_paths, (std::vector<std::string>{"gone.rs", "link", "src/a.rs"}));
    EXPECT_EQ(inputs.provenance_paths,
              (std::vector<ProvenancePaths>{{"agent", {"src/a.rs"}}, {"trailer", {"gone.rs"}}}));
    EXPECT_EQ(inputs.foreign_agent_paths, (std::vector<ForeignAgentPath>{{"link", std::nullopt}}));
}

TEST(ReceiptRunInFlight, AKeyIsHeldOnceUntilItsGuardGoes) {
    auto first = claim_in_flight("receipt-1");
    ASSERT_TRUE(first);
    EXPECT_FALSE(claim_in_flight("receipt-1"));
    // Keys are compared whole, so a prefix makes a different key. The guard returned here is a
    // temporary and gives its key back at the end of the statement.
    EXPECT_TRUE(claim_in_flight("canary:receipt-1"));
    {
        auto moved = std::move(*first);
        // Destroying the guard that was moved from must not release the key. Only moved owns it
        // now, and it goes at the closing brace, after which the claim below succeeds.
        first.reset();
        EXPECT_FALSE(claim_in_flight("receipt-1")) << "a moved guard still holds the key";
    }
    EXPECT_TRUE(claim_in_flight("receipt-1"));
}

class ReceiptRunBuildTest : public ::testing::Test {
protected:
    // README.md is committed so that the repository has a commit, and src/a.rs is written
    // afterwards, so it is still an uncommitted change when a build runs.
    void SetUp() override {
        repo_.write("README.md", "# readme\n");
        repo_.commit_all("first");
        repo_.write("src/a.rs", "fn main() {}\n");
        auto opened = db::Connection::open(kestrune::testing::copy_migrated_main_db(folder_ / "kestrune.db"));
        ASSERT_TRUE(opened) << opened.error().to_string();
        context_.db = std::make_shared<db::DbMutex>(std::move(*opened));
        context_.data_dir = folder_ / "data";
        // These rows tie src/a.rs to ticket T: session s1 declares its intent on T at second 1 and
        // writes the file at second 2, both after T was created. Q is a project without repository
        // or tickets, needed for the wrong-project case.
        exec("INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', 'g'), ('Q', 'Q', 'g');"
             "INSERT INTO repo_connection (project_id, path) VALUES ('P', '" + repo_.path().string() + "');"
             "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'P', 'one', 1);"
             "INSERT INTO task (id, phase_id, name, status, task_order, created_at) "
             "  VALUES ('T', 'PH', 'Write the parser', 'review', 1, '2020-01-01T00:00:00.000Z');"
             "INSERT INTO agent_session (id, project_id, agent, first_seen, last_seen) "
             "  VALUES ('s1', 'P', 'claude', '2020-01-01T00:00:01.000Z', '2020-01-01T00:00:02.000Z');"
             "INSERT INTO work_intent (id, project_id, task_id, session_id, intent_text, source, declared_at) "
             "  VALUES ('wi1', 'P', 'T', 's1', 'parser', 'declare_intent', '2020-01-01T00:00:01.000Z');"
             "INSERT INTO session_touch (id, project_id, session_id, path, tool, ts) "
             "  VALUES ('st1', 'P', 's1', 'src/a.rs', 'Write', '2020-01-01T00:00:02.000Z');");
    }
    // A failed ASSERT leaves only this helper, so the calling test records the failure but runs
    // on.
    void exec(const std::string& sql) {
        auto locked = db::lock_db(*context_.db, "test");
        ASSERT_TRUE(locked);
        auto done = (*locked)->execute_batch(sql);
        ASSERT_TRUE(done) << done.error().to_string();
    }
    // Each row comes back as one string with its columns joined by a bar, for example "T|review".
    std::vector<std::string> rows(const std::string& sql) {
        auto locked = db::lock_db(*context_.db, "test");
        return kestrune::testing::query_rows(**locked, sql);
    }

    // Declaration order matters: repo_ is created inside folder_, so folder_ must come first.
    // Destruction runs in reverse, so the database handle and the repository go before the folder
    // that holds them.
    kestrune::testing::TempFolder folder_{"receipt-run"};
    kestrune::testing::LibgitRepo repo_{folder_ / "repo"};
    ReceiptBuildContext context_;
};

TEST_F(ReceiptRunBuildTest, UnchangedContentAddsNoVersion) {
    auto first = build_with_claims(context_, std::string("P"), "T", ReceiptTrigger::Review, std::nullopt);
    ASSERT_TRUE(first) << first.error().to_string();
    EXPECT_TRUE(first->new_version);
    EXPECT_EQ(first->receipt.trigger, "review");
    EXPECT_EQ(first->receipt.judge, "deterministic-v1");
    EXPECT_NE(first->receipt.touched_json.find("src/a.rs"), std::string::npos) << first->receipt.touched_json;

    // Both the trigger and the way the project is given differ from the first build, yet neither
    // makes a new version. The caller gets the receipt already stored, with the same id.
    auto again = build_with_claims(context_, std::nullopt, "T", ReceiptTrigger::Manual, std::nullopt);
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_FALSE(again->new_version);
    EXPECT_EQ(again->receipt.id, first->receipt.id);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM ticket_receipt"), std::vector<std::string>{"1"});

    // Claims given by the caller are part of the content: a new version that keeps them.
    auto claimed = build_with_claims(context_, std::nullopt, "T", ReceiptTrigger::Manual,
                                     std::string(R"({"files_touched":["src/a.rs"]})"));
    ASSERT_TRUE(claimed) << claimed.error().to_string();
    EXPECT_TRUE(claimed->new_version);
    EXPECT_EQ(claimed->receipt.claims_json, std::optional<std::string>(R"({"files_touched":["src/a.rs"]})"));
}

TEST_F(ReceiptRunBuildTest, AStoredReceiptClearsTheOwedMarkItAnswers) {
    exec("INSERT INTO receipt_owed (project_id, task_id, trigger, owed_at) "
         "  VALUES ('P', 'T', 'review', '2020-01-01T00:00:03.000Z');");
    // A failed build owes the receipt still.
    exec("CREATE TRIGGER receipt_store_down BEFORE INSERT ON ticket_receipt "
         "BEGIN SELECT RAISE(ABORT, 'receipt store down for the test'); END;");
    ASSERT_FALSE(build_with_claims(context_, std::nullopt, "T", ReceiptTrigger::Review, std::nullopt));
    EXPECT_EQ(rows("SELECT task_id, trigger FROM receipt_owed"), std::vector<std::string>{"T|review"});
    exec("DROP TRIGGER receipt_store_down;");

    // The ticket moved to done again while this build ran (after it gathered): that move's build
    // is still owed.
    exec("CREATE TRIGGER moved_during_the_build AFTER INSERT ON ticket_receipt BEGIN "
         "INSERT OR REPLACE INTO receipt_owed (project_id, task_id, trigger, owed_at) "
         "VALUES ('P', 'T', 'done', '2020-01-01T00:00:04.000Z'); END;");
    ASSERT_TRUE(build_with_claims(context_, std::nullopt, "T", ReceiptTrigger::Review, std::nullopt));
    EXPECT_EQ(rows("SELECT task_id, trigger FROM receipt_owed"), std::vector<std::string>{"T|done"});
    exec("DROP TRIGGER moved_during_the_build;");

    // Answered: an unchanged rebuild clears it too.
    auto answered = build_with_claims(context_, std::nullopt, "T", ReceiptTrigger::Done, std::nullopt);
    ASSERT_TRUE(answered) << answered.error().to_string();
    EXPECT_FALSE(answered->new_version);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM receipt_owed"), std::vector<std::string>{"0"});
}

TEST_F(ReceiptRunBuildTest, ATicketOfAnotherProjectStoresNothing) {
    // Q exists as a project, so the refusal comes from T belonging to P and not from an unknown
    // project id.
    auto built = build_with_claims(context_, std::string("Q"), "T", ReceiptTrigger::Manual, std::nullopt);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().to_string(), "task T does not belong to project Q");
    auto unknown = build_with_claims(context_, std::nullopt, "nope", ReceiptTrigger::Manual, std::nullopt);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().to_string(), "task not found: nope");
    // Counted after both refusals, so neither left a row behind.
    EXPECT_EQ(rows("SELECT COUNT(*) FROM ticket_receipt"), std::vector<std::string>{"0"});
}

}  // namespace
}  // namespace kestrune::services::receipt
