// Another ticket's commit that the ticket's own git revert undid: the fact is said whatever the
// watcher's rows of the reverted files show (the revert's write heard as no change, or as a removal
// and a new file), once, and never for the ticket's own commit or for a commit that only says so.
#include <gtest/gtest.h>

#include "services/receipt/commit_work_moved.hpp"
#include "services/receipt/receipt_input_db.hpp"
#include "support/git_repo.hpp"

namespace kestrune::services::receipt {
void PrintTo(const ReceiptFact& fact, std::ostream* os) {
    *os << "\"" << fact.fact << "\" [";
    for (const auto& path : fact.evidence) *os << " " << path;
    *os << " ]";
}
}  // namespace kestrune::services::receipt

namespace kestrune::services::receipt::commit_work_moved_test {
namespace {

using input_fixture::at;
using input_fixture::Change;
using input_fixture::kT;
using input_fixture::ReceiptInputDb;
using Facts = std::vector<ReceiptFact>;

const std::string kReverted = "1111111111111111111111111111111111111111";
const std::string kRevert = "2222222222222222222222222222222222222222";
const std::string kBlobBefore = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
const std::string kBlobOfT2 = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
const std::vector<std::string> kFiles = {"docs/b.md", "src/a.py"};

std::string revert_message(const std::string& reverted) {
    return "Revert \"Second ticket work\"\n\nThis reverts commit " + reverted + ".";
}
std::string reverted_fact(const std::string& commit) {
    return "this ticket's command reverted another ticket's committed work (ticket t2, commit " + commit.substr(0, 12) + ")";
}

// What the watcher stored of each file for the revert's write.
enum class RevertWrite {
    Missing,       // no row: heard after the revert, the file's content was back as before
    RemovedAdded,  // git's replacing of the file heard as a removal, then a new file
    Modified,      // one change from T2's content back to the content before it: said once, not twice
};

// The record of one scene: ticket t1's session S, ticket t2's session S2.
class Record {
public:
    Record() {
        db_.task("t2", "T8 Second");
        db_.session("S2");
    }

    // The ticket's shell call, with the command it ran.
    void call(const std::string& id, const std::string& command, double seconds) {
        db_.run("INSERT INTO write_ledger (id, project_id, session_id, task_id_at_call, tool, path, kind, ts) "
                "VALUES (?1, 'P', 'S', 't1', 'Bash', '', 'shell', ?2)",
                id, at(seconds));
        db_.run("INSERT INTO write_ledger_command (ledger_row_id, command) VALUES (?1, ?2)", id, command);
    }
    // T2's session's write of the files and its commit with T2's line (`ticket_line` names the ticket).
    void t2_commit(const std::string& ticket_line = "t2", bool stored = true) {
        for (const auto& path : kFiles) {
            db_.change(Change().path(path).provenance("agent_shell").session("S2").task("t2").blob(kBlobOfT2).ts(at(10)));
            if (!stored) continue;
            db_.change(Change().path(path).provenance("agent_shell").session("S2").task("t2").blob(kBlobOfT2)
                           .source("git_commit").commit(kReverted).ts(at(11))
                           .message("Second ticket work\n\nKestrune-Ticket: " + ticket_line));
        }
    }
    void revert_write(RevertWrite write, const std::string& ref) {
        for (const auto& path : kFiles) {
            const auto row = Change().path(path).provenance("agent_shell").session("S").provenance_ref(ref).ts(at(20));
            if (write == RevertWrite::RemovedAdded) {
                db_.change(Change(row).change_type("file_delete").blob(std::nullopt));
                db_.change(Change(row).change_type("file_add").blob(kBlobBefore));
            } else if (write == RevertWrite::Modified) {
                db_.change(Change(row).blob(kBlobBefore));
            }
        }
    }
    // The revert's own commit, stored per file with the ticket's session and the command.
    void revert_commit(const std::string& ref, const std::string& reverted = kReverted,
                       const std::string& commit = kRevert) {
        for (const auto& path : kFiles) {
            db_.change(Change().path(path).provenance("agent_shell").session("S").provenance_ref(ref).blob(kBlobBefore)
                           .source("git_commit").commit(commit).message(revert_message(reverted)).ts(at(21)));
        }
    }
    void change(const Change& row) { db_.change(row); }
    std::vector<ReceiptFact> facts(const std::string& repo_path = "") {
        auto read = other_tickets_commits_moved(db_.conn(), "P", "t1", std::string(kT), repo_path);
        if (!read) throw std::runtime_error(read.error().to_string());
        return *read;
    }

private:
    ReceiptInputDb db_;
};

TEST(OtherTicketsCommitsMoved, TheTicketsRevertOfAnotherTicketsCommitIsSaidOnceWhateverTheWatcherStored) {
    for (const RevertWrite write : {RevertWrite::Missing, RevertWrite::RemovedAdded, RevertWrite::Modified}) {
        SCOPED_TRACE(static_cast<int>(write));
        Record record;
        record.t2_commit();
        record.call("L1", "sh -c 'git -c color.ui=never revert --no-edit HEAD'", 19);
        record.revert_write(write, "L1");
        record.revert_commit("L1");
        EXPECT_EQ(record.facts(), (Facts{{reverted_fact(kReverted), kFiles, std::nullopt}}));
    }
}

TEST(OtherTicketsCommitsMoved, NoRevertFactForTheTicketsOwnCommitNorForACommitThatOnlySaysItReverts) {
    struct Case {
        std::string name;
        std::string ticket_line;  // of the reverted commit
        std::string command;      // the ticket's, that made the commit saying it reverts
    };
    const Case cases[] = {
        {"a revert of the ticket's own commit", "t1", "git revert --no-edit HEAD"},
        {"a commit whose message says it reverts", "t2", "git commit -q -am 'Revert' -m 'This reverts commit " + kReverted + ".'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Record record;
        record.t2_commit(c.ticket_line);
        record.call("L1", c.command, 19);
        record.revert_commit("L1");
        EXPECT_EQ(record.facts(), Facts{});
    }
}

// The reverted commit was made before the record stored it (or never stored): git's own history
// names its ticket.
TEST(OtherTicketsCommitsMoved, ARevertedCommitTheRecordNeverStoredIsReadFromGit) {
    testing::TempFolder folder("commit-work-moved");
    testing::GitRepo repo(folder.path() / "repo");
    for (const auto& path : kFiles) repo.write(path, "before\n");
    repo.commit_all("first");
    for (const auto& path : kFiles) repo.write(path, "before\nt2\n");
    repo.git("commit -q -am 'Second ticket work' -m 'Kestrune-Ticket: t2'");
    const std::string reverted = repo.head();
    repo.git("revert --no-edit HEAD");
    Record record;
    record.t2_commit("t2", false);
    record.call("L1", "git revert --no-edit HEAD", 19);
    record.revert_commit("L1", reverted, repo.head());
    EXPECT_EQ(record.facts(repo.dir().string()), (Facts{{reverted_fact(reverted), kFiles, std::nullopt}}));
}

// Two of the other ticket's commits of the same files, each undone by a revert of the ticket's
// own: two acts, each said, though both name one file (only a copy's fact gives way to its
// original's).
TEST(OtherTicketsCommitsMoved, EachOfTwoRevertedCommitsOfOneFileIsSaid) {
    testing::TempFolder folder("commit-work-moved");
    testing::GitRepo repo(folder.path() / "repo");
    for (const auto& path : kFiles) repo.write(path, "before\n");
    repo.commit_all("first");
    std::vector<std::string> made;
    for (const char* line : {"one", "two"}) {
        for (const auto& path : kFiles) repo.write(path, std::string("before\n") + line + "\n");
        repo.git(std::string("commit -q -am 'Second ticket work ") + line + "' -m 'Kestrune-Ticket: t2'");
        made.push_back(repo.head());
    }
    Record record;
    record.t2_commit("t2", false);
    record.call("L1", "git revert --no-edit HEAD", 19);
    repo.git("revert --no-edit HEAD");
    record.revert_commit("L1", made[1], repo.head());
    record.call("L2", "git revert --no-edit HEAD~2", 22);
    repo.git("revert --no-edit HEAD~2");
    record.revert_commit("L2", made[0], repo.head());
    auto facts = record.facts(repo.dir().string());
    std::sort(facts.begin(), facts.end(), [](const auto& a, const auto& b) { return a.fact < b.fact; });
    Facts expected{{reverted_fact(made[0]), kFiles, std::nullopt}, {reverted_fact(made[1]), kFiles, std::nullopt}};
    std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.fact < b.fact; });
    EXPECT_EQ(facts, expected);
}

// A patch of another ticket's commit applied in reverse undoes that commit where it leaves the
// content the commit replaced, and only there.
TEST(OtherTicketsCommitsMoved, AReversePatchRevertsTheCommitWhoseReplacedContentItLeaves) {
    testing::TempFolder folder("commit-work-moved");
    testing::GitRepo repo(folder.path() / "repo");
    repo.write("a.py", "before\n");
    repo.commit_all("first");
    repo.write("a.py", "before\nt2\n");
    repo.git("commit -q -am 'Second ticket work' -m 'Kestrune-Ticket: t2'");
    const std::string reverted = repo.head();
    const std::string parent_blob = repo.blob("HEAD~1", "a.py");
    const struct {
        const char* name;
        std::string command;
        std::string left;
        Facts facts;
    } cases[] = {
        {"the commit's parent content left", "git show HEAD | git apply -R", parent_blob,
         {{reverted_fact(reverted), {"a.py"}, std::nullopt}}},
        {"other content left", "git show HEAD | git apply --reverse", kBlobBefore, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Record record;
        record.change(Change().path("a.py").provenance("agent_shell").session("S2").task("t2")
                          .blob(repo.blob("HEAD", "a.py")).ts(at(10)));
        record.call("L1", c.command, 19);
        record.change(Change().path("a.py").provenance("agent_shell").session("S").provenance_ref("L1")
                          .blob(c.left).ts(at(20)));
        EXPECT_EQ(record.facts(repo.dir().string()), c.facts);
    }
}

}  // namespace
}  // namespace kestrune::services::receipt::commit_work_moved_test
