// The change-window reads shared by receipts and moves: path provenance, files written under other
// tickets, commits naming the ticket, same-content rows of other tickets and the same-blob peers a
// new change asks to rebuild.
#include <gtest/gtest.h>

#include "db/queries/receipt_inputs.hpp"
#include "services/receipt/input_queries.hpp"
#include "services/receipt/receipt_input_db.hpp"

namespace kestrune::services::receipt::input_queries_test {
namespace {

using db::queries::ForeignProvenancePath;
using db::queries::PathProvenance;
using input_fixture::at;
using input_fixture::Change;
using input_fixture::kT;
using input_fixture::ReceiptInputDb;
using Strings = std::vector<std::string>;

// Any value works as long as equal content uses equal ids and it is not the id of the empty file,
// which is excluded from matching.
constexpr const char* kBlob = "1111111111111111111111111111111111111111";

PathProvenance provenance(ReceiptInputDb& db, const Strings& paths) {
    auto read = db::queries::window_path_provenance(db.conn(), "P", "t1", std::string(kT), paths);
    if (!read) throw std::runtime_error(read.error().to_string());
    return std::move(*read);
}

TEST(ChangeWindowClause, NumbersTakeTheirPlaces) {
    // The arguments are the parameter numbers of the window start, the ticket and the JSON list of
    // moved-in paths. A row counts when it is inside the window, or when it belongs to the ticket
    // and its current or former path is in that list. char(92) is the backslash, so stored paths
    // are compared with slashes, and julianday compares instants even when the offsets differ.
    EXPECT_EQ(db::queries::change_window_clause(2, 6, 5),
              "(julianday(c.timestamp) >= julianday(?2) OR (c.matched_task_id = ?6 AND (replace(c.file_path, "
              "char(92), '/') IN (SELECT value FROM json_each(?5)) OR replace(COALESCE(c.old_file_path, ''), "
              "char(92), '/') IN (SELECT value FROM json_each(?5)))))");
}

TEST(ConfirmedMovedInPaths, SlashedDistinctConfirmedOnlyAsCompactJson) {
    ReceiptInputDb db;
    db.task("t2", "Other");
    db.task("t3", "Third");
    // With no moves the result is an empty JSON array and not null, so it can be handed to
    // json_each as it is.
    EXPECT_EQ(*db::queries::confirmed_moved_in_paths(db.conn(), "P", "t1"), "[]");
    db.confirmed_move("src\\a \"q\".rs", "t2");
    db.confirmed_move("src/b.rs", "t3");
    // Only confirmed moves count. Setting this one back to pending removes src/b.rs from the list
    // and leaves the first path, slashed and with its quotes escaped for JSON.
    db.run("UPDATE pending_move SET status = 'pending' WHERE path = 'src/b.rs'");
    EXPECT_EQ(*db::queries::confirmed_moved_in_paths(db.conn(), "P", "t1"), "[\"src/a \\\"q\\\".rs\"]");
}

TEST(WindowPathProvenance, ClassesForeignTicketsAndFormerPaths) {
    ReceiptInputDb db;
    db.task("t2", "Other");
    db.change(Change().path("a.rs").task(std::nullopt).provenance("agent_shell"));
    db.change(Change().path("a.rs").provenance("agent_shell"));
    db.change(Change().path("b.rs").task("t2").provenance("agent"));
    db.change(Change().path("b.rs").task(std::nullopt).provenance("human_unknown"));
    // The row is found through its former path: the query asks for src/c.rs, and the stored old
    // path has a backslash.
    db.change(Change().path("elsewhere.rs").old_path("src\\c.rs").change_type("file_rename"));
    db.change(Change().path("d.rs").ts(at(-60)));                          // before the window
    db.change(Change().path("moved.rs").ts(at(-60)));                      // moved in: counts
    // Without the ticket, a row before the window stays out even though its path was moved in.
    // That is why moved.rs does not appear among the foreign paths.
    db.change(Change().path("moved.rs").task(std::nullopt).provenance("agent").ts(at(-60)));
    db.confirmed_move("moved.rs", "t2");

    EXPECT_TRUE(provenance(db, {}).by_class.empty()) << "no paths, nothing read";

    const PathProvenance read = provenance(db, {"a.rs", "b.rs", "src/c.rs", "d.rs", "moved.rs"});
    const std::map<std::string, Strings> classes{
        {"agent", {"b.rs", "moved.rs", "src/c.rs"}}, {"agent_shell", {"a.rs"}}, {"human_unknown", {"b.rs"}}};
    EXPECT_EQ(read.by_class, classes);
    // Foreign paths are agent writes under another ticket or under none, the latter with an empty
    // ticket. The human_unknown row of b.rs also has no ticket but adds no entry.
    EXPECT_EQ(read.foreign, (std::vector<ForeignProvenancePath>{{"a.rs", std::nullopt}, {"b.rs", "t2"}}));
    EXPECT_FALSE(read.truncated);
}

TEST(WindowPathProvenance, CapAtTwentyThousandRows) {
    // Exactly 20000 rows are complete; the flag is set only when a further row exists.
    for (const std::int64_t count : {std::int64_t{20000}, std::int64_t{20001}}) {
        ReceiptInputDb db;
        db.agent_changes(count, 1);
        EXPECT_EQ(provenance(db, {"src/file0.rs"}).truncated, count > 20000) << count;
    }
}

TEST(AgentWritesForOtherTickets, LedgerTicketDiffersAndNotRebound) {
    ReceiptInputDb db;
    db.task("t2", "Other");
    // The ledger row decides which ticket a write was made for. w-other points to t2 and counts,
    // w-rebound was confirmed for another ticket afterwards and does not, and w-mine already
    // belongs to t1.
    db.exec("INSERT INTO write_ledger (id, project_id, session_id, task_id_at_call, tool, path, kind, ts, "
            "bound_by_confirmation) VALUES "
            "('w-other', 'P', 'S', 't2', 'Edit', 'a.rs', 'file', '2026-03-01T10:00:00.000Z', NULL),"
            "('w-rebound', 'P', 'S', 't2', 'Edit', 'b.rs', 'file', '2026-03-01T10:00:00.000Z', 1),"
            "('w-mine', 'P', 'S', 't1', 'Edit', 'c.rs', 'file', '2026-03-01T10:00:00.000Z', NULL);");
    auto commit = [&](const char* path, const char* ledger, const char* provenance_class) {
        db.change(Change().path(path).provenance(provenance_class).commit("abc").message("m").source("git_commit").provenance_ref(ledger));
    };
    commit("src\\a.rs", "w-other", "agent");
    // This points to the same ledger row as src\a.rs but has trailer provenance, so it is not
    // taken as an agent write and is missing from the result.
    commit("a2.rs", "w-other", "trailer");
    commit("b.rs", "w-rebound", "agent");
    commit("c.rs", "w-mine", "agent");
    auto rows = db::queries::agent_writes_for_other_tickets(db.conn(), "P", "t1", std::string(kT), R"(["abc"])");
    ASSERT_TRUE(rows) << rows.error().to_string();
    EXPECT_EQ(*rows, (std::vector<db::queries::PathTicket>{{"src/a.rs", "t2"}}));
}

TEST(CommitsNamingTicket, TokenIdAndTheEmptyMessage) {
    struct Case {
        const char* name;
        const char* message;
        bool found;
    };
    // Token and id are independent ways to match, so a message naming the id is found whether or
    // not the ticket name has a token.
    const Case cases[] = {
        {"T12 Login", "t12 lower-case token", true},  // LIKE ignores ASCII case
        {"T12 Login", "mentions t1 by id", true},
        {"Login without token", "mentions t1 by id", true},
        {"Login without token", "", false},  // no token: an empty message is never a match
        {"Login without token", "mentions T1 in other case", false},  // the id is matched exactly
    };
    for (const Case& c : cases) {
        ReceiptInputDb db;
        db.change(Change().path("x.rs").task(std::nullopt).provenance("vcs").commit("abc").message(c.message).source("git_commit"));
        // The token is taken from the name passed in, not from the stored ticket: the cases use
        // T12 although the fixture's ticket is named T7.
        auto mentions = commits_naming_ticket(db.conn(), "P", "t1", c.name, std::string(kT), 500);
        ASSERT_TRUE(mentions) << mentions.error().to_string();
        EXPECT_EQ(mentions->commits.size(), c.found ? 1u : 0u) << c.name << " / " << c.message;
        EXPECT_FALSE(mentions->truncated);
    }
}

TEST(CommitsNamingTicket, LimitKeepsTheNewestOldestFirst) {
    ReceiptInputDb db;
    // One transaction around the inserts spares SQLite a separate commit for each of the 501 rows.
    db.exec("BEGIN");
    for (int i = 0; i < 501; ++i) {
        db.change(Change().path("x.rs").task(std::nullopt).provenance("vcs").ts(at(10 + i)).commit("c" + std::to_string(1000 + i)).message("fix T7").source("git_commit"));
    }
    db.exec("COMMIT");
    auto mentions = commits_naming_ticket(db.conn(), "P", "t1", "T7 Login", std::string(kT), 500);
    ASSERT_TRUE(mentions) << mentions.error().to_string();
    EXPECT_TRUE(mentions->truncated);
    ASSERT_EQ(mentions->commits.size(), 500u);
    // The hashes run from c1000 to c1500. A limit of 500 drops the oldest, c1000, and the rest is
    // returned in ascending time, ending at 10 + 500 = 510.
    EXPECT_EQ(mentions->commits.front().hash, "c1001");
    EXPECT_EQ(mentions->commits.back().hash, "c1500");
    EXPECT_EQ(mentions->commits.back().committed_at, at(510));

    // A limit of zero returns no commits but still reports truncation, because matching commits
    // exist.
    auto none = commits_naming_ticket(db.conn(), "P", "t1", "T7 Login", std::string(kT), 0);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->commits.empty());
    EXPECT_TRUE(none->truncated);
}

// t1 and the peers t2, t3 are tickets of phase ph1; t4 is of phase ph2.
class SameBlobTest : public ::testing::Test {
protected:
    SameBlobTest() {
        db_.task("t2", "Peer two", "ph1", "review");
        db_.task("t3", "Peer three", "ph1", "done");
        db_.task("t4", "Other phase", "ph2", "review");
        db_.task("t5", "In progress", "ph1", "in_progress");
    }
    void own(const std::string& path, const std::string& blob) {
        db_.change(Change().path(path).blob(blob));
    }
    // By default a peer change is a commit with trailer provenance and no message. Tests pass
    // "agent" and a message to check the stricter evidence needed there.
    void peer(const std::string& task, const std::string& path, const std::string& blob,
              const std::string& provenance = "trailer", const std::optional<std::string>& message = std::nullopt) {
        db_.change(Change().path(path).task(task).provenance(provenance).commit("c-" + task).message(message).blob(blob).source("git_commit"));
    }
    std::vector<SameContentRow> peers() {
        auto rows = same_blob_peers(db_.conn(), "P", "t1", std::string(kT));
        if (!rows) throw std::runtime_error(rows.error().to_string());
        return *rows;
    }
    ReceiptInputDb db_;
};

TEST_F(SameBlobTest, PeersOfTheSamePhaseAtTheSamePath) {
    own("src/a.rs", kBlob);
    peer("t2", "src\\a.rs", kBlob);
    // Agent provenance counts here because the message has a Kestrune-Ticket trailer naming t2
    // itself. The next two rows fail on that point: one names t9 and the other has no message.
    peer("t2", "src/a.rs", kBlob, "agent", "work\n\nKestrune-Ticket: t2\n");  // collapses with the row above
    peer("t3", "src/a.rs", kBlob, "agent", "work\n\nKestrune-Ticket: t9\n");  // trailer names another id
    peer("t5", "src/a.rs", kBlob, "agent");                                     // agent without a message
    peer("t4", "src/a.rs", kBlob);                                              // other phase
    peer("t3", "src/other.rs", kBlob);                                          // other path
    EXPECT_EQ(peers(), (std::vector<SameContentRow>{{"src/a.rs", kBlob, "t2", "Peer two"}}));
}

TEST_F(SameBlobTest, TheEmptyFileIsNeverAMatch) {
    // The empty file has one id under SHA-1 and another under SHA-256, and both must be excluded;
    // otherwise any two tickets that create an empty file at the same path would match.
    for (std::string_view empty : {db::queries::kEmptyBlobSha1, db::queries::kEmptyBlobSha256}) {
        own("src/empty.rs", std::string(empty));
        peer("t2", "src/empty.rs", std::string(empty));
    }
    EXPECT_TRUE(peers().empty());
}

TEST_F(SameBlobTest, PeerTicketsOfANewChange) {
    own("src/a.rs", kBlob);
    // At this point t1 has a single change, so the ticket alone identifies the event. The later
    // lookup adds the path because t1 then has two.
    const std::string event = std::get<std::string>(**db_.conn().query_value(
        "SELECT id FROM change_event WHERE matched_task_id = 't1'"));
    auto tickets = [&] {
        auto ids = db::queries::same_blob_peer_tickets(db_.conn(), "P", event, "t1");
        if (!ids) throw std::runtime_error(ids.error().to_string());
        return *ids;
    };
    // Shell changes by an agent count as evidence here, and the backslash path still meets
    // src/a.rs.
    db_.change(Change().path("src\\a.rs").task("t3").provenance("agent_shell").blob(kBlob));
    db_.change(Change().path("src/a.rs").task("t2").provenance("vcs").blob(kBlob));     // not agent evidence
    db_.change(Change().path("src/a.rs").task("t4").provenance("agent").blob(kBlob));   // other phase
    db_.change(Change().path("src/a.rs").task("t5").provenance("agent").blob(kBlob));   // in progress
    EXPECT_EQ(tickets(), Strings{"t3"});

    db_.exec("BEGIN");
    // Two-digit numbers make text order and number order agree. The 25 new peers and t3 are 26
    // candidates, of which the first 20 by id are kept: p10 to p29, so t3 now falls outside.
    for (int i = 10; i < 35; ++i) {
        const std::string id = "p" + std::to_string(i);
        db_.task(id, "Peer", "ph1", "done");
        db_.change(Change().path("src/a.rs").task(id).blob(kBlob));
    }
    db_.exec("COMMIT");
    const Strings ids = tickets();
    ASSERT_EQ(ids.size(), 20u);
    EXPECT_EQ(ids.front(), "p10");
    EXPECT_EQ(ids.back(), "p29");

    db_.change(Change().path("src/e.rs").blob(std::string(db::queries::kEmptyBlobSha1)));
    const std::string emptied = std::get<std::string>(**db_.conn().query_value(
        "SELECT id FROM change_event WHERE matched_task_id = 't1' AND file_path = 'src/e.rs'"));
    // Ticket, path and content would match as for t3 above; the empty blob alone is what keeps the
    // list empty.
    db_.change(Change().path("src/e.rs").task("t3").blob(std::string(db::queries::kEmptyBlobSha1)));
    auto none = db::queries::same_blob_peer_tickets(db_.conn(), "P", emptied, "t1");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace kestrune::services::receipt::input_queries_test
