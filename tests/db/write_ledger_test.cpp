// The write ledger: what an insert stores (canonical times, the content a write started from,
// tickets that exist), what it refuses and prunes, the reads later steps rely on, and the
// confirmation walk that binds a ticket to a chain of writes after the fact.
#include <gtest/gtest.h>

#include "db/queries/sessions.hpp"
#include "db/queries/write_ledger.hpp"
#include "db/queries/write_ledger_confirm.hpp"
#include "db/queries/write_ledger_reads.hpp"
#include "hook_tables_fixture.hpp"
#include "logging/log.hpp"

namespace kestrune::db::queries {
namespace {

// Exercises the ledger queries against a database in which sessions s1 and s2 belong to project p1
// and session other belongs to p2. A test describes a row as a Write, and insert or must_insert
// turns it into a ledger entry. Reading it back by id through row uses the library's own column
// list and row reader, so a test sees what was stored and not what was passed in. The sessions
// must be seeded first, because an insert that names an unknown session is refused.
class WriteLedgerTest : public testing::HookTablesTest {
protected:
    // A constructor cannot use ASSERT_TRUE, which returns from the function, so a failed seed is
    // reported with EXPECT_TRUE and the test body still runs.
    WriteLedgerTest() {
        for (const char* id : {"s1", "s2"}) {
            EXPECT_TRUE(upsert_agent_session(conn_, {id, "p1", "claude", recent("00:00:00Z"), std::nullopt, std::nullopt}));
        }
        EXPECT_TRUE(upsert_agent_session(conn_, {"other", "p2", "claude", recent("00:00:00Z"), std::nullopt, std::nullopt}));
    }

    // Designated initializers must follow declaration order, so a new field has to go where the
    // calls below still list theirs in order. The defaults describe a file write of src/a.ts by s1
    // without blob, tree, ticket or agent; a test names only what differs.
    struct Write {
        std::string path = "src/a.ts";
        std::optional<std::string> blob{};
        std::optional<std::string> tree{};
        std::string ts = recent("10:00:00Z");
        std::string session = "s1";
        WriteKind kind = WriteKind::File;
        std::optional<std::string> ticket{};
        std::optional<std::string> agent_id{};
        std::string project = "p1";
    };

    // Returns the refusal to the caller, for tests that expect one. Unset optionals leave the
    // entry's own defaults in place, and the same path is passed both in the entry and as the
    // separate last argument.
    Result<std::string> insert(const Write& w) {
        NewWriteLedgerEntry entry;
        entry.project_id = w.project;
        entry.session_id = w.session;
        if (w.ticket) entry.task_id_at_call = *w.ticket;
        if (w.agent_id) entry.agent_id = *w.agent_id;
        if (w.tree) entry.worktree_root = *w.tree;
        entry.tool = w.kind == WriteKind::Shell ? "Bash" : "Edit";
        entry.path = w.path;
        if (w.blob) entry.blob_oid = *w.blob;
        entry.kind = w.kind;
        entry.ts = w.ts;
        return insert_write_ledger_entry(conn_, entry, w.path);
    }

    // For rows that have to be accepted. On a refusal it records a failure and returns an empty
    // id, so later lookups in the same test fail too. The message is evaluated only on failure,
    // when there is an error to read.
    std::string must_insert(const Write& w) {
        auto id = insert(w);
        EXPECT_TRUE(id) << id.error().to_string();
        return id.value_or("");
    }

    // A missing or unreadable row fails the test here and comes back as a default entry, so the
    // caller can go on comparing fields without dereferencing nothing.
    WriteLedgerEntry row(const std::string& id) {
        auto statement = conn_.prepare("SELECT " KESTRUNE_WRITE_LEDGER_COLUMNS " FROM write_ledger WHERE id = ?1");
        statement->bind_all(id);
        auto entry = next_write_ledger_row(*statement);
        EXPECT_TRUE(entry && *entry);
        return entry && *entry ? **entry : WriteLedgerEntry{};
    }

    // Gives a 40-character content id, so blob('1') is forty ones and different characters give
    // different contents.
    static std::string blob(char c) { return std::string(40, c); }
};

TEST_F(WriteLedgerTest, InsertStoresCanonicalTimeAndRefusesBeforeWriting) {
    // Both spellings name the same instant: 10:00 at +02:00 is 08:00 UTC, and position 10 is the T
    // between date and time, here turned into a space.
    const std::string offset = recent("10:00:00+02:00"), spaced = recent("08:00:00Z").replace(10, 1, " ");
    EXPECT_EQ(row(must_insert({.ts = offset})).ts, recent("08:00:00.000Z"));
    EXPECT_EQ(row(must_insert({.ts = spaced})).ts, recent("08:00:00.000Z"));

    struct Case {
        Write write;
        std::string message;
    };
    const Case cases[] = {
        {{.ts = "yesterday"}, "write_ledger.ts is not an RFC 3339 timestamp (yesterday): "},
        {{.session = "nobody"}, "unknown agent session nobody"},
        {{.session = "other"}, "agent session other belongs to project p2, not p1"},
    };
    for (const auto& c : cases) {
        auto refused = insert(c.write);
        ASSERT_FALSE(refused);
        // Only the start is compared, because the timestamp message goes on with the parser's own
        // detail after the colon.
        EXPECT_TRUE(refused.error().to_string().starts_with(c.message)) << refused.error().to_string();
    }
    // The two rows are the accepted ones above, so none of the refused writes left a row behind.
    EXPECT_EQ(count("SELECT COUNT(*) FROM write_ledger"), 2);
}

TEST_F(WriteLedgerTest, PreOidIsTheLatestEarlierContentOfThePathInTheSameTree) {
    struct Step {
        Write write;
        std::optional<std::string> pre_oid;
    };
    // The steps share one path and build on each other, so their order matters. The write at 10:04
    // starts from blob 2 because the one at 10:03 left no blob, and the /wt/b write at 10:06
    // starts from blob 3 although the main tree has reached blob 4.
    const Step steps[] = {
        {{.blob = blob('1'), .ts = recent("10:00:00Z")}, std::nullopt},
        {{.blob = blob('2'), .ts = recent("10:01:00Z")}, blob('1')},
        // Another tree does not see the main tree's writes, and vice versa.
        {{.blob = blob('3'), .tree = "/wt/b", .ts = recent("10:02:00Z")}, std::nullopt},
        // A write without a blob changes nothing for later writes; a shell row looks up its own path.
        {{.ts = recent("10:03:00Z")}, blob('2')},
        {{.blob = blob('4'), .ts = recent("10:04:00Z")}, blob('2')},
        {{.ts = recent("10:05:00Z"), .kind = WriteKind::Shell}, blob('4')},
        {{.blob = blob('5'), .tree = "/wt/b", .ts = recent("10:06:00Z")}, blob('3')},
    };
    for (const auto& step : steps) EXPECT_EQ(row(must_insert(step.write)).pre_oid, step.pre_oid);
}

TEST_F(WriteLedgerTest, UnknownTicketIsStoredAsNullAndOnlyTheProjectIsPruned) {
    const std::string old = days_ago(91);
    // Written with plain SQL, so that both old rows are in place before the first insert through
    // the ledger query gets a chance to prune.
    run("INSERT INTO write_ledger (id, project_id, session_id, tool, path, kind, ts) VALUES "
        "('old-a', 'p1', 's1', 'Edit', 'x', 'file', '" + old + "'), ('old-b', 'p2', 'other', 'Edit', 'y', 'file', '" + old + "');");
    // The capture has to be in place before the inserts whose log lines it collects.
    logging::Capture capture;
    const std::string known = must_insert({.ticket = "t1"});
    const std::string unknown = must_insert({.ticket = "t-gone"});
    EXPECT_EQ(row(known).task_id_at_call, "t1");
    EXPECT_EQ(row(unknown).task_id_at_call, std::nullopt);
    // Exactly one line: the known ticket logs nothing, and the unknown one does not stop its write
    // from being stored.
    ASSERT_EQ(capture.find("write_ledger: unknown ticket, storing NULL").size(), 1u);
    // Both inserts were for p1, so only old-a went; old-b is just as old but belongs to p2.
    EXPECT_EQ(text("SELECT group_concat(id, ',') FROM (SELECT id FROM write_ledger WHERE id LIKE 'old%')"), "old-b");
}

TEST_F(WriteLedgerTest, ReadingAStoredKindIsExact) {
    const std::string id = must_insert({});
    // The table's check constraint would refuse this value, so it is switched off for the one
    // update and back on afterwards.
    run("PRAGMA ignore_check_constraints = ON; UPDATE write_ledger SET kind = 'File';"
        "PRAGMA ignore_check_constraints = OFF;");
    auto statement = conn_.prepare("SELECT " KESTRUNE_WRITE_LEDGER_COLUMNS " FROM write_ledger");
    auto read = next_write_ledger_row(*statement);
    ASSERT_FALSE(read);
    // The stored kind is matched by case, and a value that does not match is an error and not a
    // fallback to some default kind.
    EXPECT_EQ(read.error().to_string(), "unknown write kind File");
}

TEST_F(WriteLedgerTest, FirstUnconfirmedBoundWriteOfTheSessionAndAgent) {
    must_insert({.ts = recent("10:00:02Z"), .ticket = "t1", .agent_id = "a1"});
    // Inserted after the 10:00:02 row but earlier in time, so returning the first inserted row
    // would be wrong. The three rows that follow are earlier still, and each misses one condition.
    const std::string earliest = must_insert({.ts = recent("10:00:01Z"), .ticket = "t1", .agent_id = "a1"});
    must_insert({.ts = recent("10:00:00Z"), .agent_id = "a1"});                   // no ticket
    must_insert({.ts = recent("10:00:00Z"), .ticket = "t1", .agent_id = "a2"});   // another agent
    must_insert({.ts = recent("10:00:00Z"), .ticket = "t1"});                     // no agent id
    auto found = first_unconfirmed_bound_write(conn_, "p1", "s1", "a1");
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->id, earliest);
    // Once the earliest write is confirmed, the 10:00:02 write is the only one left that meets
    // every condition.
    run("UPDATE write_ledger SET bound_by_confirmation = 1 WHERE id = '" + earliest + "'");
    found = first_unconfirmed_bound_write(conn_, "p1", "s1", "a1");
    ASSERT_TRUE(found && *found);
    EXPECT_NE((*found)->id, earliest);
    // No match is a successful result holding an empty optional; the star unwraps the result, not
    // the entry.
    EXPECT_FALSE(*first_unconfirmed_bound_write(conn_, "p1", "s2", "a1"));
}

TEST_F(WriteLedgerTest, PathsSinceAndHashCoverageCountFileWrites) {
    must_insert({.path = "b.ts", .blob = blob('1'), .ts = recent("08:00:00Z")});
    must_insert({.path = "a.ts", .blob = blob('2'), .ts = recent("09:00:00Z")});
    must_insert({.path = "a.ts", .ts = recent("09:30:00Z")});
    must_insert({.path = "shell-dir", .ts = recent("09:30:00Z"), .kind = WriteKind::Shell});
    // The bound is 08:00 UTC and inclusive, so b.ts, written at exactly 08:00, is in. Compared as
    // plain text it would sort after all these times and drop both paths.
    auto paths = write_ledger_paths_since(conn_, "p1", recent("10:00:00+02:00"));
    ASSERT_TRUE(paths);
    EXPECT_EQ(*paths, (std::vector<std::string>{"a.ts", "b.ts"}));
    // One millisecond later b.ts falls out, while a.ts stays, listed once for its two writes.
    EXPECT_EQ(*write_ledger_paths_since(conn_, "p1", recent("08:00:00.001Z")), std::vector<std::string>{"a.ts"});
    // The pair is file writes with a blob, then all file writes: 2 of 3 here. The shell row counts
    // in neither.
    EXPECT_EQ(*write_ledger_hash_coverage(conn_, "p1", recent("00:00:00Z")), (std::pair<std::int64_t, std::int64_t>{2, 3}));
    EXPECT_EQ(*write_ledger_hash_coverage(conn_, "p2", recent("00:00:00Z")), (std::pair<std::int64_t, std::int64_t>{0, 0}));
    // A bound that is no timestamp is an error, so it cannot be mistaken for a period without
    // writes.
    EXPECT_FALSE(write_ledger_paths_since(conn_, "p1", "last week"));
}

TEST_F(WriteLedgerTest, ShellRowsInAnInclusiveWindow) {
    for (const char* t : {"11:59:59.499Z", "11:59:59.500Z", "12:00:00.000Z", "12:05:00.000Z", "12:05:00.001Z"}) {
        // The time doubles as the path, so the result lists below show directly which rows the
        // window let in.
        must_insert({.path = t, .ts = recent(t), .kind = WriteKind::Shell});
    }
    // Lies in the middle of the window and is left out only because it is a file write.
    must_insert({.path = "file", .ts = recent("12:00:00Z")});
    auto paths_of = [](const std::vector<WriteLedgerEntry>& rows) {
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r.path);
        return out;
    };
    // 500 ms before and 300000 ms after 12:00 give 11:59:59.500 to 12:05:00.000. The rows one
    // millisecond outside either end must stay out.
    auto window = shell_rows_in_window(conn_, "p1", recent("12:00:00Z"), 500, 300000);
    ASSERT_TRUE(window);
    EXPECT_EQ(paths_of(*window), (std::vector<std::string>{"11:59:59.500Z", "12:00:00.000Z", "12:05:00.000Z"}));
    // A negative lead must not move the start past the given time: taken literally, the window
    // would open at 12:00:00.005, after its own end, and find nothing.
    EXPECT_EQ(paths_of(*shell_rows_in_window(conn_, "p1", recent("12:00:00Z"), -5, 0)),
              std::vector<std::string>{"12:00:00.000Z"});
    // A span this large cannot be subtracted from a time, and must come back as an error instead
    // of overflowing into some other window.
    auto out_of_range = shell_rows_in_window(conn_, "p1", recent("12:00:00Z"), INT64_MAX, 0);
    ASSERT_FALSE(out_of_range);
    EXPECT_EQ(out_of_range.error().to_string(), fmt::format("window out of range: {}/0 ms", INT64_MAX));
}

TEST_F(WriteLedgerTest, WriteByPathAndBlobPrefersTheAskedTree) {
    const std::string in_a = must_insert({.blob = blob('1'), .tree = "/work/A", .ts = recent("10:00:00Z")});
    // Same path and content as in_a but an hour later, so it is the answer whenever the folder
    // does not decide.
    const std::string in_b = must_insert({.blob = blob('1'), .tree = "/work/B", .ts = recent("11:00:00Z")});
    // The caller's key: here, folders compare without trailing separators.
    const FolderKey key = [](std::string_view folder) {
        while (folder.size() > 1 && folder.ends_with('/')) folder.remove_suffix(1);
        return std::string(folder);
    };
    struct Case {
        std::optional<std::string_view> folder;
        std::string expected;
    };
    // The trailing slash matches /work/A only through the key. Without a folder, or with one that
    // holds no such write, the newest write wins.
    const Case cases[] = {{"/work/A/", in_a}, {"/work/B", in_b}, {std::nullopt, in_b}, {"/work/C", in_b}};
    for (const auto& c : cases) {
        auto found = write_by_path_and_blob(conn_, "p1", "src/a.ts", blob('1'), c.folder, key);
        ASSERT_TRUE(found && *found);
        EXPECT_EQ((*found)->id, c.expected) << c.folder.value_or("<none>");
    }
    EXPECT_FALSE(*write_by_path_and_blob(conn_, "p1", "src/a.ts", blob('9'), std::nullopt, key));
    auto pair = write_ledger_session_and_ticket(conn_, "p1", in_a);
    ASSERT_TRUE(pair && *pair);
    EXPECT_EQ((*pair)->first, "s1");
    // The entry exists but was written without a ticket, so the pair is there and only its second
    // half is empty.
    EXPECT_FALSE((*pair)->second);
    // The id is real but belongs to p1; asking for it under p2 finds nothing.
    EXPECT_FALSE(*write_ledger_session_and_ticket(conn_, "p2", in_a));
}

TEST_F(WriteLedgerTest, ConfirmationBindsTheChainThatLedToTheContent) {
    // w1 left c1, w2 started from c1 and left c2, w3 started from c2. A write of another session
    // and one of another tree left c1 too, later than w1, and must not be bound.
    const std::string w1 = must_insert({.blob = blob('1'), .ts = recent("10:00:00Z")});
    const std::string foreign = must_insert({.blob = blob('1'), .ts = recent("10:00:30Z"), .session = "s2"});
    const std::string other_tree = must_insert({.blob = blob('1'), .tree = "/wt", .ts = recent("10:00:40Z")});
    const std::string w2 = must_insert({.blob = blob('2'), .ts = recent("10:01:00Z")});
    const std::string w3 = must_insert({.blob = blob('3'), .ts = recent("10:02:00Z")});

    auto bound = confirm_write_ledger_entry(conn_, row(w3), "t1");
    ASSERT_TRUE(bound) << bound.error().to_string();
    // The walk goes backwards from the confirmed write: w3 started from blob 2, which w2 left, and
    // w2 started from blob 1, which w1 left.
    EXPECT_EQ(*bound, (std::vector<std::string>{w3, w2, w1}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM write_ledger WHERE task_id_at_call = 't1' AND bound_by_confirmation = 1"), 3);
    EXPECT_EQ(row(foreign).task_id_at_call, std::nullopt);
    EXPECT_EQ(row(other_tree).task_id_at_call, std::nullopt);
    // Confirming a bound entry changes nothing.
    EXPECT_TRUE(confirm_write_ledger_entry(conn_, row(w3), "t1")->empty());
}

TEST_F(WriteLedgerTest, ConfirmationStopsAtAWriteWithATicketAndAfterFiftySteps) {
    // The ticket tx has to exist, because an unknown one would be stored as NULL and w1 would then
    // no longer stop the walk.
    run("INSERT INTO phase (id, project_id, name, phase_order) VALUES ('ph2', 'p1', 'Other', 2);"
        "INSERT INTO task (id, phase_id, name) VALUES ('tx', 'ph2', 'X');");
    const std::string w1 = must_insert({.blob = blob('1'), .ts = recent("10:00:00Z"), .ticket = "tx"});
    const std::string w2 = must_insert({.blob = blob('2'), .ts = recent("10:01:00Z")});
    const std::string w3 = must_insert({.blob = blob('3'), .ts = recent("10:02:00Z")});
    // The walk reaches w1, finds a ticket there and ends without rebinding it.
    EXPECT_EQ(*confirm_write_ledger_entry(conn_, row(w3), "t1"), (std::vector<std::string>{w3, w2}));
    EXPECT_EQ(row(w1).task_id_at_call, "tx");

    std::vector<std::string> chain;
    // Sixty writes a minute apart, from 11:00 to 11:59, each with its own content, form one
    // unbroken chain. Their separate path keeps them apart from w1 to w3.
    for (int i = 0; i < 60; ++i) {
        chain.push_back(must_insert({.path = "long.ts", .blob = fmt::format("{:040x}", i + 1),
                                     .ts = recent(fmt::format("11:{:02}:00Z", i))}));
    }
    auto bound = confirm_write_ledger_entry(conn_, row(chain.back()), "t1");
    ASSERT_TRUE(bound);
    // The confirmed write plus fifty steps back: from index 59 the walk ends at index 9, and the
    // nine oldest writes stay unbound.
    ASSERT_EQ(bound->size(), 51u);
    EXPECT_EQ(bound->back(), chain[9]);
}

}  // namespace
}  // namespace kestrune::db::queries
