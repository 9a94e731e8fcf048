// The windowed reads of a ticket's touches, change events, citing commits and topology nodes: who
// and what counts for the ticket in time and provenance, and the row caps.
#include <gtest/gtest.h>

#include "db/queries/receipt_inputs.hpp"
#include "logging/log.hpp"
#include "services/receipt/input_sql.hpp"
#include "services/receipt/receipt_input_db.hpp"

namespace kestrune::services::receipt::input_window_test {
namespace {

using db::queries::TouchColumn;
using input_fixture::at;
using input_fixture::Change;
using input_fixture::kT;
using input_fixture::ReceiptInputDb;
using Strings = std::vector<std::string>;

// A failed read throws with the error's text, so it ends the test and can't pass for an empty
// list, which several cases expect as their result.
Strings touch_paths(ReceiptInputDb& db) {
    auto paths = touch_column_in_window(db.conn(), TouchColumn::Path, "P", "t1", std::string(kT));
    if (!paths) throw std::runtime_error(paths.error().to_string());
    return *paths;
}

// The commits that name the ticket, read once as the gathering reads them for both uses.
CommitMentions mentions(ReceiptInputDb& db, const std::string& name) {
    // The name goes in whole. For "T7 Login form" the citation test below gets back the token
    // "T7", so the short form is derived from the name by the code under test.
    auto read = commits_naming_ticket(db.conn(), "P", "t1", name, std::string(kT), kMaxCitingCommits);
    if (!read) throw std::runtime_error(read.error().to_string());
    return std::move(*read);
}

// Reads the mentions first and hands them on, because an event can belong to the ticket through
// its own task or only through a commit message that names the ticket. The default name suits
// tests where no message cites it.
TicketChangeEvents events(ReceiptInputDb& db, const std::string& name = "T7 Login form") {
    auto read = ticket_change_events(db.conn(), "P", "t1", std::string(kT), mentions(db, name));
    if (!read) throw std::runtime_error(read.error().to_string());
    return std::move(*read);
}

// Keeps the order of the rows, so comparing with a list checks the sorting as well as which events
// were picked.
Strings event_paths(const TicketChangeEvents& read) {
    Strings paths;
    for (const ChangeEventRow& row : read.rows) paths.push_back(row.file_path);
    return paths;
}

// One touch per case against one intent. The interval is closed at both ends: 100 and 200 count,
// while 99.999 and 200.001 do not. Inside the interval the tool still decides, and neither shell
// tool counts.
TEST(TouchColumnInWindow, IntentCoverageToolsAndTheWindow) {
    struct Case {
        const char* what;
        std::string tool;
        std::string ts;
        bool counts;
    };
    // The intent of S covers [kT + 100 s, kT + 200 s].
    const Case cases[] = {
        {"an edit inside the intent", "Edit", at(150), true},
        {"a shell touch inside the intent", "Bash", at(150), false},
        {"a Gemini shell touch", "run_shell_command", at(150), false},
        {"exactly at declared_at", "Edit", at(100), true},
        {"exactly at closed_at", "Edit", at(200), true},
        {"one millisecond before declared_at", "Edit", at(99.999), false},
        {"one millisecond after closed_at", "Edit", at(200.001), false},
    };
    for (const Case& c : cases) {
        // A new database for each case, since a touch left over from an earlier case would show up
        // in the next list.
        ReceiptInputDb db;
        db.intent("i1", "S", at(100), at(200));
        db.touch("S", "src/a.rs", c.tool, c.ts);
        EXPECT_EQ(touch_paths(db), c.counts ? Strings{"src/a.rs"} : Strings{}) << c.what;
    }
}

TEST(TouchColumnInWindow, BeforeTheWindowOnlyOnAMovedInPath) {
    ReceiptInputDb db;
    db.task("t2", "Other");
    // The intent opens before all three touches and is never closed, so it covers each of them and
    // only the window can tell them apart.
    db.intent("i1", "S", at(-500), std::nullopt);
    db.touch("S", "src\\moved.rs", "Edit", at(-400));
    db.touch("S", "src/stays.rs", "Edit", at(-400));
    db.touch("S", "src/later.rs", "Write", at(10));
    // The move is confirmed with a slash while the touch was stored with a backslash, so the match
    // has to ignore the kind of separator. src/stays.rs has the same time and no move, and is left
    // out.
    db.confirmed_move("src/moved.rs");
    // The path comes back as it was stored, backslash included. A caller that compares paths must
    // normalise them itself.
    EXPECT_EQ(touch_paths(db), (Strings{"src\\moved.rs", "src/later.rs"}));
    auto sessions = touch_column_in_window(db.conn(), TouchColumn::SessionId, "P", "t1", std::string(kT));
    ASSERT_TRUE(sessions);
    // One value per counted touch, without removing duplicates: two touches of the same session
    // give "S" twice.
    EXPECT_EQ(*sessions, (Strings{"S", "S"}));
}

// Runs at the cap and one above it. With 20000 rows nothing is lost and no warning is logged; with
// 20001 one row goes, and both the flag and the log say so.
TEST(TicketChangeEvents, CapKeepsTheNewestAndExactlyTheCapIsNoCut) {
    for (const std::int64_t count : {std::int64_t{20000}, std::int64_t{20001}}) {
        ReceiptInputDb db;
        db.agent_changes(count);
        // The capture has to exist before the read, or the warning would be logged before anything
        // listens for it.
        logging::Capture capture;
        const TicketChangeEvents read = events(db);
        EXPECT_EQ(read.rows.size(), 20000u) << count;
        EXPECT_EQ(read.truncated, count > 20000) << count;
        // The last row is the newest stored one in both runs: 1 + 19999 / 10 = 2000.9 seconds for
        // 20000 rows and 2001.0 for 20001. The row that is cut is therefore the oldest.
        EXPECT_EQ(read.rows.back().timestamp, at(1 + static_cast<double>(count - 1) / 10.0));
        const auto warnings = capture.find("receipt inputs truncated at the row caps");
        ASSERT_EQ(warnings.size(), count > 20000 ? 1u : 0u);
        if (!warnings.empty()) {
            EXPECT_EQ(warnings[0].target, "kestrune_lib::services::receipt::input_sql");
            const auto* max_rows = logging::find_field(warnings[0], "max_rows");
            ASSERT_NE(max_rows, nullptr);
            // std::get throws if the field holds another type, so this pins the unsigned 64-bit
            // type as well as the number.
            EXPECT_EQ(std::get<std::uint64_t>(*max_rows), 20000u);
        }
    }
}

TEST(TicketChangeEvents, ClassesWindowAndMovedInPaths) {
    ReceiptInputDb db;
    db.task("t2", "Other");
    db.change(Change().path("agent.rs").provenance("agent"));
    db.change(Change().path("shell.rs").provenance("agent_shell"));
    db.change(Change().path("trailer.rs").provenance("trailer"));
    db.change(Change().path("human.rs").provenance("human_unknown"));
    db.change(Change().path("vcs.rs").provenance("vcs"));
    db.change(Change().path("other.rs").task("t2"));
    db.change(Change().path("early.rs").ts(at(-60)));
    // Lies before the window and counts only because its old path is the one moved in; early.rs
    // has the same time without such a path and is dropped.
    db.change(Change().path("moved_new.rs").ts(at(-60)).old_path("moved.rs").change_type("file_rename"));
    // The path itself was moved in, yet the event has no task. The move lifts the time limit but
    // does not attribute the event.
    db.change(Change().path("moved.rs").task(std::nullopt).ts(at(-60)));
    db.confirmed_move("moved.rs");
    EXPECT_EQ(event_paths(events(db)), (Strings{"moved_new.rs", "agent.rs", "shell.rs", "trailer.rs"}));
}

TEST(TicketChangeEvents, TrailerEventsOfCommitsThatCiteTheTicketOnce) {
    ReceiptInputDb db;
    db.task("t2", "T8 Signup");
    // An event row holds a single task, so a commit for two tickets can reach the second one only
    // through the trailers in its message.
    const std::string message = "T8 signup form\n\nKestrune-Ticket: t2\nKestrune-Ticket: t1\n";
    // A commit of t2 whose trailers also name t1: its trailer events count for t1, its agent ones not.
    db.change(Change().path("shared.rs").task("t2").provenance("trailer").ts(at(50)).commit("abc").message(message).source("git_commit"));
    db.change(Change().path("agent_only.rs").task("t2").provenance("agent").ts(at(50)).commit("abc").message(message).source("git_commit"));
    // An event of t1's own that the cited commit also carries as trailer is listed once.
    db.change(Change().path("both.rs").provenance("trailer").ts(at(50)).commit("abc").message(message).source("git_commit"));
    // Ten seconds after the others, and listed after shared.rs, which came in through the commit.
    // Own and cited events are merged by time rather than appended one after the other.
    db.change(Change().path("late.rs").provenance("agent").ts(at(60)));
    EXPECT_EQ(event_paths(events(db)), (Strings{"shared.rs", "both.rs", "late.rs"}));
}

TEST(TicketChangeEvents, OlderStoredTimesAreReadCanonicalAndSortAsTime) {
    ReceiptInputDb db;
    // Sorted as plain text, "12:00:00+02:00" would come last. Read as an instant it equals c.rs,
    // and it comes first because it was inserted first.
    db.change(Change().path("b.rs").ts("2026-03-01T12:00:00+02:00"));  // 10:00:00 UTC
    db.change(Change().path("a.rs").ts("2026-03-01T10:00:01.5Z"));
    db.change(Change().path("c.rs").ts("2026-03-01T10:00:00.000Z"));
    const TicketChangeEvents read = events(db);
    EXPECT_EQ(event_paths(read), (Strings{"b.rs", "c.rs", "a.rs"})) << "same instant: insertion order";
    EXPECT_EQ(read.rows[0].timestamp, "2026-03-01T10:00:00.000Z");
    EXPECT_EQ(read.rows[2].timestamp, "2026-03-01T10:00:01.500Z");
}

TEST(CitingCommits, NewestTenOldestFirstAndOnlyTokenCitations) {
    ReceiptInputDb db;
    db.task("t2", "T8 Signup");
    // Twelve citations, c101 to c112, two more than the ten that are kept.
    for (int i = 1; i <= 12; ++i) {
        db.change(Change().path("n.md").task("t2").provenance("vcs").ts(at(100 + i)).commit("c" + std::to_string(100 + i)).message("Notes\n\nsee T7").source("git_commit"));
    }
    // Attributed to t1 by its trailer: not a citation without attribution.
    db.change(Change().path("x.rs").task("t2").provenance("vcs").ts(at(200)).commit("attributed").message("work\n\nKestrune-Ticket: t1").source("git_commit"));
    // The attributed commit is the newest of all, yet ten citations remain, so it is excluded
    // before the cap and takes no place from the others.
    const auto citing = citing_commits(mentions(db, "T7 Login form"), "t1");
    ASSERT_EQ(citing.size(), 10u);
    for (std::size_t i = 0; i < 10; ++i) {
        // Index 0 is c103 and index 9 is c112: c101 and c102, the oldest, were cut, and the rest
        // run from old to new.
        EXPECT_EQ(citing[i], (CitingCommit{"c" + std::to_string(103 + i), "T7"}));
    }
}

TEST(TicketTopologyNodes, TouchedFilesOnlyAndSlashedSourceFiles) {
    ReceiptInputDb db;
    // Only the first row passes. The others each miss on one point: an untouched file, the kind
    // function, a creation time before the window, another project.
    db.exec("INSERT INTO topology_node (project_id, kind, name, source_file, created_at) VALUES "
            "('P', 'route', 'GET /login', 'src\\api\\routes.rs', '2026-03-01T10:05:00.000Z'),"
            "('P', 'handler', 'login', 'src/api/login.rs', '2026-03-01T10:05:00.000Z'),"
            "('P', 'function', 'helper', 'src/api/routes.rs', '2026-03-01T10:05:00.000Z'),"
            "('P', 'table', 'users', 'src/api/routes.rs', '2026-02-01T10:05:00.000Z'),"
            "('Q', 'route', 'GET /q', 'src/api/routes.rs', '2026-03-01T10:05:00.000Z');");
    auto none = ticket_topology_nodes(db.conn(), "P", "t1", std::string(kT), {});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty()) << "no touched paths, no nodes";

    auto nodes = ticket_topology_nodes(db.conn(), "P", "t1", std::string(kT), {"src/api/routes.rs"});
    ASSERT_TRUE(nodes) << nodes.error().to_string();
    ASSERT_EQ(nodes->size(), 1u);
    // The source file was matched in its slashed form but is returned with the backslashes it was
    // stored with.
    EXPECT_EQ((*nodes)[0], (TopologyNodeRow{"route", "GET /login", std::nullopt, "src\\api\\routes.rs"}));
}

}  // namespace
}  // namespace kestrune::services::receipt::input_window_test
