// Gathering a ticket's receipt inputs on a fixture database: what belongs to the ticket (window,
// sessions, touches, change events, commits), the cleaned touched-path set, hub files, the row caps
// and the parts that degrade instead of failing.
#include <algorithm>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "logging/log.hpp"
#include "services/receipt/input.hpp"
#include "services/receipt/receipt_input_db.hpp"

namespace kestrune::services::receipt::gather_inputs_test {
namespace {

using input_fixture::at;
using input_fixture::Change;
using input_fixture::kT;
using input_fixture::ReceiptInputDb;
using Strings = std::vector<std::string>;

bool contains(const Strings& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// An error becomes an exception, which fails the test with the error's text. Tests that examine
// the error itself call gather_receipt_inputs directly.
ReceiptInputs gather(ReceiptInputDb& db, Strings worktrees = {}) {
    auto inputs = gather_receipt_inputs(db.conn(), "t1", std::move(worktrees));
    if (!inputs) throw std::runtime_error(inputs.error().to_string());
    return std::move(*inputs);
}

// Twelve commits of another ticket whose body names T7: they cite the ticket without being
// attributed to it (the token is not in the subject).
void citing_commit_series(ReceiptInputDb& db, int count) {
    db.task("t2", "T8 Signup", "ph1", "in_progress");
    for (int i = 1; i <= count; ++i) {
        // Starting at 101 keeps the numbers three digits wide, so the hashes sort in the same
        // order as the commit times.
        const std::string hash = "c" + std::to_string(100 + i);
        db.change(Change().path("docs/n" + std::to_string(i) + ".md").task("t2").provenance("vcs").ts(at(100 + i)).commit(hash).message("Notes " + std::to_string(i) + "\n\nSee T7 too").source("git_commit"));
    }
}

// One database goes past several limits at once: 20001 changes against 20000 kept, twelve citing
// commits against ten kept, and a file named by exactly half of ten receipts.
TEST(GatherReceiptInputs, FixtureTicketAtTheRowCaps) {
    ReceiptInputDb db;
    db.intent("i1", "S", std::string(kT), at(3600));
    db.touch("S", "src/login.rs", "Edit", at(30));
    // A Bash touch is left out of touch_paths, touch_count and touched_paths, so five of the six
    // touches count.
    db.touch("S", "src/shell_only.rs", "Bash", at(31));
    db.touch("S", ".kestrune/x", "Edit", at(32));
    db.touch("S", "src/a.rs.orig", "Edit", at(33));
    db.touch("S", ".worktrees/feature/b.rs", "Edit", at(34));
    db.touch("S", "src", "Edit", at(35));
    db.agent_changes(20001, 50, "S-change");
    citing_commit_series(db, 12);
    for (int i = 0; i < 10; ++i) {
        const std::string id = "o" + std::to_string(i);
        db.task(id, "Other " + std::to_string(i));
        // README.md is named by five of the ten receipts, in two spellings that count as one.
        // src/x.rs is named by seven (1, 3 and 5 to 9) and still is no hub file.
        const char* touched = i < 5 ? (i % 2 ? "[\"README.md\",\"src/x.rs\"]" : "[\"readme.md\"]") : "[\"src/x.rs\"]";
        db.receipt(id, at(-100 + i), touched);
    }

    // The capture has to exist before the gathering starts, or the truncation warning would be
    // logged unseen.
    logging::Capture capture;
    const ReceiptInputs inputs = gather(db);

    EXPECT_TRUE(inputs.truncated);
    EXPECT_EQ(capture.find("receipt inputs truncated at the row caps").size(), 1u);
    EXPECT_EQ(inputs.change_events.size(), 20000u);
    EXPECT_EQ(inputs.change_events.front().timestamp, at(1.1)) << "the oldest event is the one cut";
    EXPECT_TRUE(std::is_sorted(inputs.change_events.begin(), inputs.change_events.end(),
                               [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; }));

    // touch_paths keeps the recorded touches in time order, artefacts and folders included. The
    // cleaning applies to touched_paths, which is checked further down, so the two lists must not
    // be used for one another.
    EXPECT_EQ(inputs.touch_paths,
              (Strings{"src/login.rs", ".kestrune/x", "src/a.rs.orig", ".worktrees/feature/b.rs", "src"}));
    EXPECT_EQ(inputs.touch_count, 5u);
    // S comes from the intent and the touches, S-change from the change events alone.
    EXPECT_EQ(inputs.sessions, (Strings{"S", "S-change"}));

    EXPECT_FALSE(contains(inputs.touched_paths, "src/shell_only.rs"));
    EXPECT_TRUE(contains(inputs.touched_paths, "src/login.rs"));
    EXPECT_TRUE(contains(inputs.touched_paths, "src/file0.rs"));
    for (const std::string& path : inputs.touched_paths) {
        EXPECT_FALSE(path.starts_with(".kestrune/") || path.starts_with(".worktrees/")) << path;
        EXPECT_NE(path, "src/a.rs.orig");
        EXPECT_NE(path, "src") << "a folder of another touched path";
    }
    EXPECT_TRUE(std::is_sorted(inputs.touched_paths.begin(), inputs.touched_paths.end()));

    EXPECT_EQ(inputs.hub_files, (Strings{"readme.md"}));

    // Of c101 to c112 the two oldest are dropped, and the ten that remain are listed oldest first.
    ASSERT_EQ(inputs.citing_commits.size(), 10u);
    EXPECT_EQ(inputs.citing_commits.front(), (CitingCommit{"c103", "T7"}));
    EXPECT_EQ(inputs.citing_commits.back(), (CitingCommit{"c112", "T7"}));
}

TEST(GatherReceiptInputs, RecordFieldsFromTheTicketPhaseAndProject) {
    ReceiptInputDb db;
    // The text in tech_stack is not JSON and is read as "null", while the readable constraints
    // pass through unchanged. The column for non-goals is not set here and comes out as an empty
    // list.
    db.exec("UPDATE project SET tech_stack = 'not json', constraints = '[\"keep files small\"]' WHERE id = 'P';"
            "INSERT INTO decision_log (id, project_id, decision, made_by, created_at) "
            "VALUES ('d1', 'P', 'Use SQLite', 'user', '2026-01-01T00:00:00.000Z');"
            "INSERT INTO repo_connection (id, project_id, path) VALUES ('r1', 'P', '/work/repo');");
    db.intent("mine", "S", std::string(kT), std::nullopt);
    db.session("SQ", "Q");
    // This intent names t1 but belongs to project Q. Neither the intent nor its session SQ may
    // reach the result.
    db.intent("foreign", "SQ", std::string(kT), std::nullopt, "t1", "Q");
    db.task("t2", "Other");
    // The trigger h-early is stamped 13:00 at +05:00, which is 08:00 UTC and so before h-late at
    // 12:00 UTC; comparing the texts would reverse them. h-other shares the session but was
    // recorded under t2, and u-before lies before the window, so both are left out.
    db.exec("INSERT INTO hook_trigger (id, project_id, session_id, task_id_at_call, kind, path, ts) VALUES "
            "('h-late', 'P', 'S', 't1', 'test_deleted', 'a_test.rs', '2026-03-01T12:00:00.000Z'),"
            "('h-early', 'P', 'S', 't1', 'test_weakened', 'b_test.rs', '2026-03-01T13:00:00+05:00'),"
            "('h-other', 'P', 'S', 't2', 'test_deleted', 'c_test.rs', '2026-03-01T11:00:00.000Z');"
            "INSERT INTO session_utterance (id, project_id, session_id, task_id_at_call, source, class, span, ts) "
            "VALUES ('u-before', 'P', 'S', 't1', 'prompt', 'path_mention', 'old', '2026-02-28T10:00:00.000Z'),"
            "('u-in', 'P', 'S', 't1', 'command', 'risk_action', 'rm -rf build', '2026-03-01T10:30:00.000Z');"
            "INSERT INTO ticket_receipt (id, task_id, project_id, trigger, built_at, judge, content_hash, "
            "touched_json, explained_json, unexplained_json, facts_json, detector_json, claims_json, sources_json, "
            "proposal) VALUES ('r1', 't1', 'P', 'manual', '2026-03-01T11:00:00.000Z', 'deterministic-v1', 'h', "
            "'[]', '{}', '[]', '[]', '[]', '{\"files_touched\":[]}', '{}', 'review');");

    const ReceiptInputs inputs = gather(db);
    EXPECT_EQ(inputs.project_id, "P");
    EXPECT_EQ(inputs.task_name, "T7 Login form");
    EXPECT_EQ(inputs.phase_name, "Build");
    EXPECT_EQ(inputs.phase_status, "active");
    EXPECT_EQ(inputs.phase_path_globs, "[]");
    EXPECT_EQ(inputs.window_start, kT);
    // The parts are joined with single spaces, and the last part holds the comments. With no
    // comments the text therefore ends in a space.
    EXPECT_EQ(inputs.ticket_text, "Build the login form It logs in ");
    ASSERT_EQ(inputs.intents.size(), 1u) << "an intent of another project naming the ticket is ignored";
    EXPECT_EQ(inputs.intents[0].id, "mine");
    EXPECT_EQ(inputs.sessions, Strings{"S"});
    EXPECT_EQ(inputs.repo_path, "/work/repo");
    EXPECT_EQ(inputs.project_tech_stack, "null");
    EXPECT_EQ(inputs.project_constraints, "[\"keep files small\"]");
    EXPECT_EQ(inputs.project_non_goals, "[]");
    const nlohmann::json decisions = parse_json_or_null(inputs.decisions);
    ASSERT_EQ(decisions.size(), 1u);
    EXPECT_EQ(decisions[0]["decision"], "Use SQLite");
    EXPECT_TRUE(decisions[0]["task_id"].is_null());
    // The claims come from the ticket's own receipt r1 and are passed on as text, not parsed and
    // written again.
    EXPECT_EQ(inputs.claims_json, std::optional<std::string>("{\"files_touched\":[]}"));
    ASSERT_EQ(inputs.hook_triggers.size(), 2u);
    EXPECT_EQ(inputs.hook_triggers[0].id, "h-early") << "ordered by time, whatever its offset";
    EXPECT_EQ(inputs.hook_triggers[1].id, "h-late");
    ASSERT_EQ(inputs.utterances.size(), 1u);
    EXPECT_EQ(inputs.utterances[0].id, "u-in");
    EXPECT_FALSE(inputs.truncated);
}

TEST(GatherReceiptInputs, TicketTextDropsOnlyExactDriftSendbacks) {
    ReceiptInputDb db;
    // A human comment is dropped when its first line is exactly the sentence with its full stop,
    // whether the line ends in LF or CRLF. The third lacks the full stop and the fourth has the
    // sentence on its second line, so both stay. The agent's comment is left out because of its
    // author kind.
    db.exec("INSERT INTO task_comment (task_id, author_kind, body, created_at) VALUES "
            "('t1', 'human', 'Sent back by drift review.\nsee the report', '2026-03-01T11:00:00.000Z'),"
            "('t1', 'human', 'Sent back by drift review.\r\nwith CR', '2026-03-01T11:00:01.000Z'),"
            "('t1', 'human', 'Sent back by drift review', '2026-03-01T11:00:02.000Z'),"
            "('t1', 'human', 'First line\nSent back by drift review.', '2026-03-01T11:00:03.000Z'),"
            "('t1', 'agent', 'agent words', '2026-03-01T11:00:04.000Z');");
    EXPECT_EQ(gather(db).ticket_text,
              "Build the login form It logs in Sent back by drift review First line\nSent back by drift review.");
}

TEST(GatherReceiptInputs, SessionsAreIntentThenTouchThenChangeEachOnce) {
    ReceiptInputDb db;
    for (const char* id : {"A", "B", "C"}) db.session(id);
    // The source of a session outranks its time. C has the earliest event of all, at 5, but is
    // known only from a change and comes last; B precedes A because its intent started first, and
    // the later touch and change add no duplicates.
    db.intent("i1", "B", at(10), std::nullopt);
    db.intent("i2", "A", at(20), std::nullopt);
    db.touch("A", "src/a.rs", "Edit", at(30));
    db.change(Change().path("src/c.rs").ts(at(5)).session("C"));
    db.change(Change().path("src/b.rs").ts(at(40)).session("B"));
    EXPECT_EQ(gather(db).sessions, (Strings{"B", "A", "C"}));
}

// The holes the intake's rate limit left in the record: those of the ticket's sessions, in their
// order; another session's, or another project's session of the same name, are not the ticket's.
TEST(GatherReceiptInputs, TheTicketsSessionsCarryTheirRefusedHookCalls) {
    ReceiptInputDb db;
    for (const char* id : {"A", "B"}) db.session(id);
    db.intent("i1", "B", at(10), std::nullopt);
    db.intent("i2", "A", at(20), std::nullopt);
    // The drops are dated long before the window and still count, so they are matched by project
    // and session and not by time.
    db.exec("INSERT INTO hook_call_drop (project_id, session_id, dropped, last_dropped_at) VALUES "
            "('P', 'A', 29, '2025-01-01T00:00:00.000Z'), ('P', 'B', 3, '2025-01-01T00:00:00.000Z'), "
            "('P', 'elsewhere', 7, '2025-01-01T00:00:00.000Z'), ('Q', 'A', 11, '2025-01-01T00:00:00.000Z');");
    const auto inputs = gather(db);
    // B comes before A because the list follows the order of the ticket's sessions, here the order
    // of the intents, and not the names.
    EXPECT_EQ(inputs.dropped_hook_calls, (std::vector<std::pair<std::string, std::int64_t>>{{"B", 3}, {"A", 29}}));
}

TEST(GatherReceiptInputs, RenameGivesBothPathsAndArtefactsNeverCount) {
    ReceiptInputDb db;
    // A rename contributes its former path as well, with backslashes turned into slashes, so that
    // one file does not appear in two spellings.
    db.change(Change().path("src/new.rs").old_path("src\\old.rs").change_type("file_rename"));
    db.change(Change().path(".kestrune/hooks/x.json"));
    db.change(Change().path(".worktrees/w/y.rs"));
    // This worktree prefix is known only through the argument of gather, whereas .worktrees/ is
    // dropped without being passed. The notes/ prefix comes from the project's own setting.
    db.change(Change().path("wt/linked/z.rs"));
    db.exec("UPDATE project SET agent_artifact_paths = '[\"notes/\"]' WHERE id = 'P'");
    db.change(Change().path("notes/plan.md"));
    EXPECT_EQ(gather(db, {"wt/linked/"}).touched_paths, (Strings{"src/new.rs", "src/old.rs"}));
}

TEST(GatherReceiptInputs, HubFilesNeedTenReceiptsAndHalfOfThem) {
    struct Case {
        int receipts;
        int naming;
        const char* named;
        Strings hubs;
    };
    // Nine receipts are too few even when all name the file. With ten, five naming it are enough
    // and four are not. A README.md below docs/ does not qualify. In the last row the 20 newest
    // hold 10 that name the file, exactly half, while 10 of all 25 would fall short.
    const Case cases[] = {
        {9, 9, "README.md", {}},
        {10, 5, "ReadMe.MD", {"readme.md"}},
        {10, 4, "README.md", {}},
        {10, 10, "docs/README.md", {}},
        {25, 10, "Cargo.toml", {"cargo.toml"}},  // only the 20 newest count: 10 of them name it
    };
    for (const Case& c : cases) {
        ReceiptInputDb db;
        for (int i = 0; i < c.receipts; ++i) {
            const std::string id = "o" + std::to_string(i);
            db.task(id, "Other");
            // The newest receipts name the file; a ticket's older receipt never counts.
            const bool names = i >= c.receipts - c.naming;
            // Were these older receipts counted, the row with 4 of 10 would become 14 of 20 and
            // wrongly yield a hub file.
            db.receipt(id, at(-1000), "[\"" + std::string(c.named) + "\"]");
            // The file stands twice in one list but counts once per receipt; counted twice, 4 of
            // 10 would look like 8.
            db.receipt(id, at(i), names ? "[\"" + std::string(c.named) + "\",\"" + std::string(c.named) + "\"]" : "[]");
        }
        // The ticket's own receipt must not enter the count. With it, the row of nine receipts
        // would reach ten, nine of them naming the file, and README.md would become a hub.
        db.receipt("t1", at(500), "[\"x.md\"]");
        auto hubs = hub_files_for_ticket(db.conn(), "P", "t1");
        ASSERT_TRUE(hubs) << hubs.error().to_string();
        EXPECT_EQ(*hubs, c.hubs) << c.receipts << " receipts, " << c.naming << " naming " << c.named;
    }
}

TEST(GatherReceiptInputs, UnreadableTouchedListCountsAsEmpty) {
    ReceiptInputDb db;
    for (int i = 0; i < 10; ++i) {
        db.task("o" + std::to_string(i), "Other");
        // The five broken lists still count as receipts. If they were skipped, only five would
        // remain, below the ten needed, and Makefile would not be found.
        db.receipt("o" + std::to_string(i), at(i), i < 5 ? "[\"Makefile\"]" : "{broken");
    }
    auto hubs = hub_files_for_ticket(db.conn(), "P", "t1");
    ASSERT_TRUE(hubs);
    EXPECT_EQ(*hubs, Strings{"makefile"});
}

TEST(GatherReceiptInputs, UnreadableUtterancesWarnAndTheGatheringGoesOn) {
    ReceiptInputDb db;
    // Removing the table makes the read of the utterances fail. This part is optional, so the
    // result must still arrive, with an empty list and a single warning that carries the ticket's
    // id.
    db.exec("DROP TABLE session_utterance");
    logging::Capture capture;
    auto inputs = gather_receipt_inputs(db.conn(), "t1", {});
    ASSERT_TRUE(inputs) << inputs.error().to_string();
    EXPECT_TRUE(inputs->utterances.empty());
    const auto warnings = capture.find("receipt say/do rows not read");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(logging::find_field(warnings[0], "task_id"), nullptr);
}

TEST(GatherReceiptInputs, MissingTicketIsNotFoundAndADatabaseErrorEndsTheGathering) {
    ReceiptInputDb db;
    auto missing = gather_receipt_inputs(db.conn(), "nope", {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), AppError::Kind::NotFound);

    // Unlike the utterances, this read is required: its failure must end the gathering, and the
    // error must keep the database text that names the table.
    db.exec("DROP TABLE topology_node");
    db.change(Change().path("src/a.rs"));
    auto broken = gather_receipt_inputs(db.conn(), "t1", {});
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().to_string().find("topology_node"), std::string::npos) << broken.error().to_string();
}

TEST(ParseJsonOrNull, TextsThatAreNotJsonAreNull) {
    EXPECT_EQ(parse_json_or_null("[1,\"a\"]"), nlohmann::json::parse("[1,\"a\"]"));
    EXPECT_TRUE(parse_json_or_null("").is_null());
    // Text after a complete value makes the whole input null; the leading array is not returned as
    // a partial result.
    EXPECT_TRUE(parse_json_or_null("[1] x").is_null());
}

}  // namespace
}  // namespace kestrune::services::receipt::gather_inputs_test
