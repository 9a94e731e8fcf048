// What a packet is built from: the task's texts, one message per commit, each file's commits
// once each in event order with slashed keys, this ticket's unexplained files, the repository
// folder, and the withheld count over every unexplained path.
#include <gtest/gtest.h>

#include "db/queries/receipts.hpp"
#include "services/judgement/packet_inputs.hpp"
#include "services/monitor/project_root.hpp"
#include "support/main_db.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::judgement::packet_inputs_test {
namespace {

// Seeds a project with two tasks and a repository path, then lets each test add change events and
// hand in a receipt of its own. T2 exists so that events of another task can be told apart.
class PacketInputsTest : public ::testing::Test {
protected:
    PacketInputsTest() : conn_(kestrune::testing::migrated_main_db(folder_ / "kestrune.db")) {
        auto seeded = conn_.execute_batch(
            "INSERT INTO project (id, name, goal_statement) VALUES ('PIN', 'PIN', 'g');"
            "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'PIN', 'one', 1);"
            "INSERT INTO task (id, phase_id, name, spec, acceptance_criteria, constraints) "
            "VALUES ('T1', 'PH', 'Parser', 'parse it', '- AC one', '[]'), ('T2', 'PH', 'Other', '', '', '[]');"
            "INSERT INTO repo_connection (project_id, path) VALUES ('PIN', '/work/repo');");
        EXPECT_TRUE(seeded) << seeded.error();
    }

    // Builds the receipt in memory only; the functions under test read its JSON columns straight
    // from this object. Both lists are raw JSON text, which lets a test pass unreadable values
    // such as "[1]".
    db::queries::TicketReceipt receipt(std::string unexplained, std::string this_ticket, std::string task = "T1") {
        db::queries::TicketReceipt row;
        row.id = "R1";
        row.task_id = std::move(task);
        row.project_id = "PIN";
        row.unexplained_json = std::move(unexplained);
        row.sections_json = R"({"this_ticket":)" + this_ticket + R"(,"vcs_count":0,"other":[],"unverified":[]})";
        return row;
    }

    // change_event(file_path, source, hash, message, timestamp, task)
    void event(const std::string& path, const std::string& source, std::optional<std::string> hash,
               std::optional<std::string> message, const std::string& at, const std::string& task = "T1") {
        // An empty optional is bound as NULL, which is how the tests make events without a hash or
        // a message.
        auto added = conn_.execute(
            "INSERT INTO change_event (project_id, source, git_commit_hash, change_type, file_path, commit_message, "
            "timestamp, matched_task_id) VALUES ('PIN', ?1, ?2, 'file_modify', ?3, ?4, ?5, ?6)",
            source, hash, path, message, at, task);
        EXPECT_TRUE(added) << added.error();
    }

    // Starts from the fixed settings and changes only whether diffs are sent.
    ZerkSettings settings(bool send_diffs) {
        auto s = fixed_zerk_settings(false);
        s.send_diffs = send_diffs;
        return s;
    }

    kestrune::testing::TempFolder folder_{"packet-inputs"};
    db::Connection conn_;
};

TEST_F(PacketInputsTest, GathersTheTicketCommitsAndFiles) {
    event("src/a.rs", "git_commit", "c1", "first", "2025-01-01T00:00:01.000Z");
    // The backslash path is turned into src/a.rs, so c1 must still appear only once for that file.
    event("src\\a.rs", "git_commit", "c1", "first", "2025-01-01T00:00:02.000Z");  // same commit, same file
    event("src/b.rs", "git_commit", "c1", "first", "2025-01-01T00:00:03.000Z");
    // A commit without a message is left out of the message list, but stays among the file's
    // commits with an empty text.
    event("src/a.rs", "git_commit", "c2", std::nullopt, "2025-01-01T00:00:04.000Z");
    // Added later but with the earliest time, which shows that order follows the timestamp and not
    // the insertion.
    event("src/a.rs", "git_commit", "c0", "zero", "2025-01-01T00:00:00.500Z");
    // A file_watch event gives its message but no file commit, although it has a hash. The next
    // event, a git commit without a hash, is treated the same way.
    event("src/a.rs", "file_watch", "c9", "watch", "2025-01-01T00:00:05.000Z");
    event("src/a.rs", "git_commit", std::nullopt, "no hash", "2025-01-01T00:00:06.000Z");
    event("src/o.rs", "git_commit", "c5", "other task", "2025-01-01T00:00:07.000Z", "T2");

    // src/z.rs is unexplained but not in this ticket, so it is filtered out. The order and the
    // repeat of src/a.rs survive, giving a, a, b.
    auto input = gather_ticket_commits(conn_, receipt(R"(["src/a.rs","src/z.rs","src/a.rs","src/b.rs"])",
                                                      R"(["src/a.rs","src/b.rs"])"),
                                       settings(true));
    ASSERT_TRUE(input) << input.error();
    EXPECT_EQ(input->receipt_id, "R1");
    EXPECT_EQ(input->project_id, "PIN");
    EXPECT_EQ(input->name, "Parser");
    EXPECT_EQ(input->spec, "parse it");
    EXPECT_EQ(input->acceptance_criteria, "- AC one");
    EXPECT_EQ(input->constraints, "[]");
    EXPECT_EQ(input->files, (std::vector<std::string>{"src/a.rs", "src/a.rs", "src/b.rs"}));
    EXPECT_EQ(input->repo_root, "/work/repo");
    EXPECT_TRUE(input->send_diffs);
    // Commits with a message, one each, by their earliest event; the NULL-hash rows form one group.
    EXPECT_EQ(input->commit_messages, (std::vector<std::string>{"zero", "first", "watch", "no hash"}));
    // src/o.rs is absent because its only event belongs to T2.
    ASSERT_EQ(input->file_commits.size(), 2u);
    EXPECT_EQ(input->file_commits.at("src/a.rs"),
              (std::vector<FileCommit>{{"c0", "zero"}, {"c1", "first"}, {"c2", ""}}));
    EXPECT_EQ(input->file_commits.at("src/b.rs"), (std::vector<FileCommit>{{"c1", "first"}}));
}

TEST_F(PacketInputsTest, ReportsAMissingTaskAndUnreadableReceipts) {
    // The receipt names a task that was not seeded, and the error must carry that id.
    auto gone = gather_ticket_commits(conn_, receipt("[]", "[]", "T404"), settings(false));
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().to_string(), "task not found: T404");
    // An array whose entries are not strings is an error, not an empty list; so is an object in
    // place of the array, tested below.
    EXPECT_FALSE(gather_ticket_commits(conn_, receipt("[1]", "[]"), settings(false)));
    EXPECT_FALSE(count_withheld_unexplained(receipt("[1]", "[]")));
    EXPECT_FALSE(count_withheld_unexplained(receipt("{}", "[]")));

    // Empty lists are valid and give an input without files, in contrast to the unreadable ones
    // above.
    auto empty = gather_ticket_commits(conn_, receipt("[]", "[]"), settings(false));
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->files.empty());
}

TEST_F(PacketInputsTest, WithheldCountCoversEveryUnexplainedPath) {
    // The .env file lies in another ticket: not a packet file, but still withheld from upload.
    const auto row = receipt(R"(["src/a.rs",".env"])", R"(["src/a.rs"])");
    // The fallback 99 turns a failed count into a plain mismatch instead of an access to a missing
    // value.
    EXPECT_EQ(count_withheld_unexplained(row).value_or(99), 1u);
    auto input = gather_ticket_commits(conn_, row, settings(false));
    ASSERT_TRUE(input) << input.error();
    // The packet's own count looks only at this ticket's file, src/a.rs, and so stays 0 while the
    // count over the whole receipt is 1.
    EXPECT_EQ(build_zerk_packet(*input, "").files_withheld, 0u);
}

TEST_F(PacketInputsTest, WithoutARepositoryConnectionTheRememberedRootServes) {
    // Removes the seeded repository path, which would otherwise be used.
    ASSERT_TRUE(conn_.execute_batch("DELETE FROM repo_connection;"));
    auto input = gather_ticket_commits(conn_, receipt("[]", "[]"), settings(false));
    ASSERT_TRUE(input) << input.error();
    // Must be checked before the root is remembered below. That memory is not part of the fixture,
    // so another test in the same process that remembers a root for PIN would change this result.
    EXPECT_FALSE(input->repo_root);

    monitor::remember_project_root("PIN", "/remembered/root");
    input = gather_ticket_commits(conn_, receipt("[]", "[]"), settings(false));
    ASSERT_TRUE(input) << input.error();
    EXPECT_EQ(input->repo_root, "/remembered/root");
}

}  // namespace
}  // namespace kestrune::services::judgement::packet_inputs_test
