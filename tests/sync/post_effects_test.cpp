// What follows a committed operation: the derived-data steps in their order for each kind, the
// digest rebuilds left for later only where the digest cannot show the write, the receipt that
// only this device's move to review or done queues, failures that are logged without stopping the
// steps after them, and the search entry written with its write before the commit.
#include <algorithm>
#include <functional>
#include <iterator>
#include <map>

#include <fmt/format.h>

#include "db/queries/spec_search.hpp"
#include "integrations/digest/project_digest.hpp"
#include "logging/log.hpp"
#include "sync/op_builders.hpp"
#include "sync/post_effects.hpp"
#include "sync_fixture.hpp"

namespace kestrune::sync {
namespace {

using nlohmann::json;

// Fills the post-commit seams with functions that append a line of text to one shared list, then
// compares that list with the expected steps. Some tests hand an operation straight to
// run_post_commit_effects with a handwritten earlier row, so the operation itself is never
// applied; others go through apply_local_op, which also writes the row and its search entry.
// Because the list belongs to the fixture, it has to be cleared before the write under test. Two
// more fields let a test fail the index calls or run its own code in the middle of a write. The
// last test needs no fixture and calls the seams with nothing installed.
std::string_view part_name(MarkdownExport part) {
    switch (part) {
        case MarkdownExport::Full: return "full";
        case MarkdownExport::PhaseFiles: return "phases";
        case MarkdownExport::HooksFile: return "hooks";
        case MarkdownExport::DecisionsFile: return "decisions";
    }
    // Reached only by a value outside the four cases. A new enumerator without a case would show
    // up in the expected lists as "export ? P".
    return "?";
}

class PostEffectsTest : public testing::SyncDbTest {
protected:
    // The recorders capture this while the object is still being built. That works because seams_
    // is declared last: the list and the two fields the recorders read already exist when
    // recording() runs, and they outlive seams_ on destruction.
    PostEffectsTest() : seams_(recording()) {}

    // Each recorder notes its call first and then reports success, except the two index seams,
    // which a test can make fail. The texts are the vocabulary of the expected lists below, so
    // changing a format here means changing the lists too.
    PostCommitSeams recording() {
        // Captured by value in each recorder, since this local is gone once the function returns.
        // The copies hold only the fixture pointer, so they all append to the same calls_.
        auto note = [this](std::string call) { calls_.push_back(std::move(call)); };
        PostCommitSeams s;
        s.remove_index = [note, this](db::Connection&, std::string_view e, std::string_view id) -> Result<void> {
            note(fmt::format("unindex {} {}", e, id));
            // The call is noted before the failure, so a removal that fails still appears in the
            // list.
            if (index_error_) return fail(*index_error_);
            return {};
        };
        s.reindex = [note, this](db::Connection&, std::string_view e, std::string_view id) -> Result<void> {
            note(fmt::format("index {} {}", e, id));
            // An unset reindex_ tests false, and the entry then counts as written. A set one
            // decides the result and runs at the exact point where the real indexing would.
            if (reindex_) return reindex_(id);
            return {};
        };
        s.sync_project_spec_nodes = [note, this](db::Connection&, std::string_view p) -> Result<void> {
            note(fmt::format("spec_nodes {}", p));
            return {};
        };
        s.auto_snapshot_if_due = [note, this](db::Connection&, db::Connection* v) -> Result<void> {
            // The history connection is a pointer and may be null; the two texts keep a snapshot
            // taken without it from passing for a full one.
            note(v ? "snapshot" : "snapshot without history");
            return {};
        };
        s.rebuild_session_digest = [note, this](db::Connection&, const std::filesystem::path&, std::string_view p) {
            note(fmt::format("digest {}", p));
        };
        // Differs from the recorder above only in its text. "digest P" against "digest later P" is
        // how the tests tell a rebuild done at once from one that waits.
        s.rebuild_session_digest_later = [note, this](db::Connection&, const std::filesystem::path&, std::string_view p) {
            note(fmt::format("digest later {}", p));
        };
        s.rebuild_related_project_digests = [note, this](db::Connection&, const std::filesystem::path&, std::string_view p) {
            note(fmt::format("related_digests {}", p));
        };
        s.export_markdown = [note, this](db::Connection&, MarkdownExport part, std::string_view p,
                                         std::string_view phase) -> Result<void> {
            // An empty phase means the export is not narrowed to one phase: Full for P gives
            // "export full P", while PhaseFiles for P and PH1 gives "export phases P PH1".
            note(phase.empty() ? fmt::format("export {} {}", part_name(part), p)
                               : fmt::format("export {} {} {}", part_name(part), p, phase));
            return {};
        };
        s.queue_receipt_build = [note, this](db::Connection&, std::string_view p, std::string_view t, ReceiptTrigger trigger) -> Result<void> {
            // Any trigger other than Done is written as "review".
            note(fmt::format("receipt {} {} {}", p, t, trigger == ReceiptTrigger::Done ? "done" : "review"));
            return {};
        };
        return s;
    }

    // Runs just the steps after a commit. The operation is not applied, so before must supply the
    // row as it stood earlier, and no "index" line appears because the search entry is not written
    // on this path. The result is a copy; calls_ keeps the same lines until the next run clears
    // them.
    std::vector<std::string> run(const LocalOp& op, bool remote, std::optional<json> before = std::nullopt) {
        calls_.clear();
        // The recorders ignore the data directory, so this path is never opened by them.
        run_post_commit_effects(PostCommitContext{main(), &version(), std::filesystem::path("/data"), remote}, op, before);
        return calls_;
    }

    std::vector<std::string> calls_;
    // While set, remove_index fails with this error. It stays set until a test changes it.
    std::optional<AppError> index_error_;
    // Runs inside the reindex recorder, after the call is noted; its result becomes the seam's
    // result.
    std::function<Result<void>(std::string_view id)> reindex_;

private:
    testing::ScopedSeams seams_;
};

// The earlier row of T1. It names a phase but no project, so the P in the expected calls has to be
// found by way of PH1.
json task_row(const char* status) { return json{{"id", "T1"}, {"phase_id", "PH1"}, {"status", status}}; }

// The remote flag shows in the receipt alone: the same move from review to done gives "receipt P
// T1 done" here and no receipt when received. A task already in review that is set to review again
// queues none either, because the status did not move. Snapshots belong to updates; the creates,
// deletes and domain operations in the table take none.
TEST_F(PostEffectsTest, StepsInOrderForEachKind) {
    struct Case {
        const char* name;
        LocalOp op;
        bool remote;
        // The row before the write, used by updates and deletes. Creates carry their row in the
        // payload. Without it, an update cannot name its project, as the case of a task moved to
        // review without one shows.
        std::optional<json> before;
        std::vector<std::string> calls;
    };
    using V = std::vector<std::string>;
    // Two neighbouring cases explain the phase argument. A renamed task exports "phases P PH1",
    // but one moved from PH1 to PH2 touches the files of both phases, so its export names none and
    // covers the project. A domain operation has no earlier row: reorder_tasks carries the phase
    // as its entity id, and set_task_status has to look the task up, which fails for GONE.
    const Case cases[] = {
        {"project create", received("1", OpKind::Create, "project", "P", json{{"row", {{"id", "P"}}}}), false, std::nullopt,
         V{"spec_nodes P", "digest P", "related_digests P", "export full P"}},
        {"project update", received("2", OpKind::Update, "project", "P", json{{"patch", {{"name", "n"}}}}), true, json{{"id", "P"}},
         V{"spec_nodes P", "snapshot", "digest P", "related_digests P", "export full P"}},
        {"task update to done here", received("3", OpKind::Update, "task", "T1", json{{"patch", {{"status", "done"}}}}), false,
         task_row("review"), V{"snapshot", "digest P", "export phases P PH1", "receipt P T1 done"}},
        {"task update to done received", received("4", OpKind::Update, "task", "T1", json{{"patch", {{"status", "done"}}}}), true,
         task_row("review"), V{"snapshot", "digest P", "export phases P PH1"}},
        {"task already in review", received("5", OpKind::Update, "task", "T1", json{{"patch", {{"status", "review"}}}}), false,
         task_row("review"), V{"snapshot", "digest P", "export phases P PH1"}},
        {"task to review without a row before", received("6", OpKind::Update, "task", "T1", json{{"patch", {{"status", "review"}}}}),
         false, std::nullopt, V{"snapshot", "could not resolve digest", "could not resolve export"}},
        {"task renamed", received("7", OpKind::Update, "task", "T1", json{{"patch", {{"name", "n"}}}}), false, task_row("pending"),
         V{"snapshot", "digest later P", "export phases P PH1"}},
        {"task moved to another phase", received("7b", OpKind::Update, "task", "T1", json{{"patch", {{"phase_id", "PH2"}}}}),
         false, task_row("pending"), V{"snapshot", "digest later P", "export phases P"}},
        {"task delete", received("8", OpKind::Delete, "task", "T1", json::object()), false, task_row("pending"),
         V{"digest P", "export phases P PH1"}},
        {"task create", received("8b", OpKind::Create, "task", "T9", json{{"row", {{"phase_id", "PH1"}}}}), false, std::nullopt,
         V{"digest later P", "export phases P PH1"}},
        {"phase create", received("9", OpKind::Create, "phase", "PH1", json{{"row", {{"project_id", "P"}}}}), false, std::nullopt,
         V{"digest later P", "export phases P PH1"}},
        {"phase delete", received("9b", OpKind::Delete, "phase", "PH1", json::object()), false, json{{"project_id", "P"}},
         V{"digest P", "export phases P PH1"}},
        {"context node update", received("10", OpKind::Update, "context_node", "N", json{{"patch", json::object()}}), false,
         json{{"project_id", "P"}}, V{"snapshot", "digest P"}},
        {"hook create", received("11", OpKind::Create, "hook", "H", json{{"row", {{"project_id", "P"}}}}), false, std::nullopt,
         V{"digest later P", "export hooks P"}},
        {"decision delete", received("12", OpKind::Delete, "decision", "D", json::object()), false, json{{"project_id", "P"}},
         V{"digest P", "export decisions P"}},
        {"task comment create", received("13", OpKind::Create, "task_comment", "C", json{{"row", {{"task_id", "T2"}}}}), false,
         std::nullopt, V{"digest later P"}},
        {"task report of another project", received("14", OpKind::Create, "task_report", "R", json{{"row", {{"task_id", "QT"}}}}),
         true, std::nullopt, V{"digest later Q"}},
        {"proposal create", received("15", OpKind::Create, "enforcement_proposal", "E", json{{"row", {{"project_id", "Q"}}}}), true,
         std::nullopt, V{"digest later Q"}},
        {"taxonomy update", received("16", OpKind::Update, "taxonomy_entry", "X", json{{"patch", json::object()}}), false,
         json{{"project_id", "P"}}, V{"snapshot"}},
        {"taxonomy create", received("17", OpKind::Create, "taxonomy_entry", "X", json{{"row", {{"project_id", "P"}}}}), false,
         std::nullopt, V{}},
        {"edge delete", received("18", OpKind::Delete, "context_edge", "E", json::object()), false, json::object(), V{}},
        {"mapping update", received("19", OpKind::Update, "file_mapping", "F", json{{"patch", json::object()}}), false,
         json::object(), V{"snapshot"}},
        {"reorder", received("20", OpKind::Domain, "task", "PH1", json{{"name", "reorder_tasks"}, {"args", json::object()}}), false,
         std::nullopt, V{"digest later P", "export phases P PH1"}},
        {"status set", received("20b", OpKind::Domain, "task", "T1", json{{"name", "set_task_status"}, {"args", json::object()}}),
         false, std::nullopt, V{"digest P", "export phases P PH1"}},
        {"status of a task gone",
         received("21", OpKind::Domain, "task", "GONE", json{{"name", "set_task_status"}, {"args", json::object()}}), true,
         std::nullopt, V{"could not resolve digest", "could not resolve export"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case, so that a message logged by one case cannot be counted in
        // the next.
        logging::Capture capture;
        auto calls = run(c.op, c.remote, c.before);
        // A project that cannot be resolved is only logged and leaves no call behind, so the
        // message is turned into an entry of its own. These entries go at the end of the list,
        // digest first; their place says nothing about when the message was logged.
        if (!capture.find("could not resolve project_id for session digest post-commit").empty()) {
            calls.push_back("could not resolve digest");
        }
        if (!capture.find("could not resolve project_id for markdown export post-commit").empty()) {
            calls.push_back("could not resolve export");
        }
        EXPECT_EQ(calls, c.calls);
    }
}

// A frame's exports run once each when it ends; an inner gathering leaves them to the outer one,
// and after the frame each write exports at once again.
TEST_F(PostEffectsTest, ExportsGatheredOverAFrameRunOnceEachWhenItEnds) {
    // Uses one id for both the operation and the task, and leaves the project out of the row: PH1
    // leads to P and QPH to Q.
    const auto task_in = [](const char* id, const char* phase) {
        return received(id, OpKind::Create, "task", id, json{{"row", {{"phase_id", phase}}}});
    };
    std::vector<std::string> exported;
    // Digest calls are recorded during the frame as usual, so they are filtered out here. The
    // order of the exports is kept, because the final check depends on it.
    const auto exports_of = [](const std::vector<std::string>& calls) {
        std::vector<std::string> kept;
        std::copy_if(calls.begin(), calls.end(), std::back_inserter(kept), [](const std::string& call) { return call.starts_with("export"); });
        return kept;
    };
    {
        // The gathering lasts as long as this object. Its destructor runs the exports at the
        // closing brace, which is why the block is needed.
        const GatheredMarkdownExports frame(main());
        // A and B ask for the same export and C for one in another project. Each run clears the
        // list first, so an export that leaked out would show in the run that caused it.
        for (const auto& op : {task_in("A", "PH1"), task_in("B", "PH1"), task_in("C", "QPH")}) {
            EXPECT_EQ(exports_of(run(op, true)), std::vector<std::string>{});
        }
        {
            // Nested on the same connection. It ends before the outer frame does, and its two
            // requests must survive that end.
            const GatheredMarkdownExports inner(main());
            EXPECT_EQ(exports_of(run(task_in("D", "PH1"), true)), std::vector<std::string>{});
            EXPECT_EQ(exports_of(run(received("H", OpKind::Create, "hook", "H", json{{"row", {{"project_id", "P"}}}}), true)),
                      std::vector<std::string>{});
        }
        // Read after the inner object is destroyed. No run has cleared the list since the hook's,
        // so anything the destructor had exported would be in it.
        EXPECT_EQ(exports_of(calls_), std::vector<std::string>{}) << "the inner gathering ran the frame's exports";
        // Leaves the list empty just before the frame ends, so what the next check finds came from
        // the frame's destructor.
        calls_.clear();
    }
    // Five writes give three exports: A, B and D share "phases P PH1", C adds "phases Q QPH" and H
    // adds "hooks P". They come out in the order in which they were first asked for, with the
    // inner requests after the outer ones.
    EXPECT_EQ(exports_of(calls_), (std::vector<std::string>{"export phases P PH1", "export phases Q QPH", "export hooks P"}));
    EXPECT_EQ(exports_of(run(task_in("E", "PH1"), true)), std::vector<std::string>{"export phases P PH1"});
}

// The active ticket's name is in the digest: its rename is rebuilt before the answer, any other
// task's rename after it.
TEST_F(PostEffectsTest, OnlyTheActiveTicketsRenameRebuildsTheDigestAtOnce) {
    // The ticket is read from the project's row, so it has to be set in the database; the
    // operation says nothing about it.
    exec("UPDATE project SET active_task_id = 'T1' WHERE id = 'P'");
    // Both renames have the same patch, phase and status. The id is the only difference, so a
    // different digest step can come only from active_task_id.
    const auto rename = [this](const char* id) {
        return run(received(id, OpKind::Update, "task", id, json{{"patch", {{"name", "n"}}}}), false,
                   json{{"id", id}, {"phase_id", "PH1"}, {"status", "pending"}});
    };
    EXPECT_EQ(rename("T1"), (std::vector<std::string>{"snapshot", "digest P", "export phases P PH1"}));
    EXPECT_EQ(rename("T2"), (std::vector<std::string>{"snapshot", "digest later P", "export phases P PH1"}));
}

// A rebuild left for later must not leave an agent reading an outdated digest: every write whose
// rebuild waits leaves the digest's text as it was, and those that change it rebuild at once.
TEST_F(PostEffectsTest, WritesWhoseDigestRebuildWaitsLeaveTheDigestAsItWas) {
    // Sets the start for the whole table: T1 is the ticket, and T2 is pending so that moving it to
    // in_progress later is a real change.
    exec("UPDATE project SET active_task_id = 'T1' WHERE id = 'P'; UPDATE task SET status = 'pending' WHERE id = 'T2'");
    // Builds the text from the database as it stands, independent of the recorded rebuild calls,
    // which build nothing. A build that fails is reported by the expectation before the empty text
    // is returned.
    const auto digest = [this] {
        auto built = integrations::digest::build_project_digest(main(), "P");
        EXPECT_TRUE(built) << built.error();
        return built ? *built : std::string();
    };
    struct Case {
        const char* name;
        LocalOp op;
        bool later;
        // Received is the default here; the case that starts another task passes false, because
        // the ticket follows a start made on this device.
        bool remote = true;
    };
    // The cases run one after another on the same database and their writes stay: T2 is already
    // renamed and the tasks reordered when T2 is started. The order matters for that reason, and
    // each operation id must be new, since a repeated one would be taken as redelivered and change
    // nothing.
    const Case cases[] = {
        {"task create", received("w1", OpKind::Create, "task", "T9", json{{"row", {{"id", "T9"}, {"phase_id", "PH1"},
                                                                                  {"name", "New"}, {"task_order", 3}}}}),
         true},
        {"other task renamed", received("w2", OpKind::Update, "task", "T2", json{{"patch", {{"name", "Renamed"}}}}), true},
        {"reorder", received("w3", OpKind::Domain, "task", "PH1",
                             json{{"name", "reorder_tasks"},
                                  {"args", {{"phase_id", "PH1"}, {"orders", {{{"id", "T1"}, {"order", 2}}, {{"id", "T2"}, {"order", 1}}}}}}}),
         true},
        {"phase create", received("w4", OpKind::Create, "phase", "PH2", json{{"row", {{"id", "PH2"}, {"project_id", "P"},
                                                                                    {"name", "Two"}, {"phase_order", 2}}}}),
         true},
        {"comment", received("w5", OpKind::Create, "task_comment", "C1", json{{"row", {{"id", "C1"}, {"task_id", "T1"},
                                                                                     {"author_kind", "human"}, {"body", "b"}}}}),
         true},
        {"hook create", received("w6", OpKind::Create, "hook", "H1", json{{"row", {{"id", "H1"}, {"project_id", "P"},
                                                                                 {"name", "h"}, {"trigger_event", "Stop"}}}}),
         true},
        {"ticket renamed", received("w7", OpKind::Update, "task", "T1", json{{"patch", {{"name", "Ticket"}}}}), false},
        // Starting a task here makes it the ticket.
        {"another task started", received("w8", OpKind::Update, "task", "T2", json{{"patch", {{"status", "in_progress"}}}}),
         false, false},
        {"goal changed", received("w9", OpKind::Update, "project", "P", json{{"patch", {{"goal_statement", "new goal"}}}}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each case, so the comparison covers this write alone and not those before
        // it.
        const std::string before = digest();
        // apply_local_op does not go through run, so the list has to be cleared by hand.
        calls_.clear();
        // Unlike run, this really commits the write, which is what makes the digest text before
        // and after worth comparing.
        auto applied = apply_local_op(context(), c.op, c.remote);
        ASSERT_TRUE(applied) << applied.error();
        const bool rebuilt_later = std::find(calls_.begin(), calls_.end(), "digest later " + c.op.project_id) != calls_.end();
        EXPECT_EQ(rebuilt_later, c.later);
        if (c.later) {
            // The write is committed by now, so equal texts mean that a reader of the old digest
            // misses nothing while the rebuild waits.
            EXPECT_EQ(digest(), before);
        } else {
            EXPECT_NE(digest(), before) << "a case that shows its change in the digest";
        }
    }
}

// The entry is written inside the write's transaction: no reader of another connection ever sees
// the changed record before its entry, and one that cannot be written is undone alone, without
// undoing the write. An entry of a deleted row the trigger already removed is no warning.
TEST_F(PostEffectsTest, TheSearchEntryIsWrittenWithItsWriteAndFailsAlone) {
    // Stays empty if the other connection cannot open or read, and the check below then fails
    // instead of passing unnoticed.
    std::optional<std::string> seen_by_others;
    reindex_ = [&](std::string_view) -> Result<void> {
        // A second connection to the same file sees committed data only, so the name it reads
        // tells whether the write has been committed at this moment.
        auto other = db::Connection::open(main_path());
        if (!other) return fail(other.error());
        // The first test covers a failed query, the second a missing row; the value is unpacked
        // only after both.
        auto name = other->query_value("SELECT name FROM task WHERE id = 'T1'");
        if (name && *name) seen_by_others = std::get<std::string>(**name);
        return {};
    };
    ASSERT_TRUE(apply_local_op(context(), received("s1", OpKind::Update, "task", "T1", json{{"patch", {{"name", "New"}}}}), true));
    // The old name proves the seam ran before the commit. Had it run afterwards, the other
    // connection would have read "New".
    EXPECT_EQ(seen_by_others, "First") << "the entry was written after the record's commit";

    // Writes an entry through the connection that holds the open transaction and then fails,
    // leaving something half done to undo. If the upsert itself failed, its own error would be
    // returned.
    reindex_ = [this](std::string_view id) -> Result<void> {
        if (auto written = db::queries::upsert_search_entry(main(), "task", id, "half", "written"); !written) return written;
        return fail(AppError::other("database error: disk I/O error"));
    };
    logging::Capture capture;
    ASSERT_TRUE(apply_local_op(context(), received("s2", OpKind::Update, "task", "T1", json{{"patch", {{"name", "Newer"}}}}), true));
    // The failed entry does not fail the operation: apply_local_op succeeded and the new name is
    // stored.
    EXPECT_EQ(text("SELECT name FROM task WHERE id = 'T1'"), "Newer");
    // The row written by the upsert is gone while the rename beside it stays, so the undo reaches
    // back to the start of the entry and no further.
    EXPECT_EQ(text("SELECT COUNT(*) FROM specs_fts WHERE entity_id = 'T1'"), "0") << "the failed entry is undone";
    ASSERT_EQ(capture.find("FTS reindex failed post-commit").size(), 1u);

    struct Case {
        const char* what;
        AppError error;
        std::size_t warnings;
    };
    // Both errors come from the same seam. They differ in kind: not_found leaves no warning, any
    // other error here leaves one.
    const Case cases[] = {
        {"entry already gone", AppError::not_found("index entry not found: task/T1"), 0},
        {"index unreadable", AppError::other("database error: disk I/O error"), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        index_error_ = c.error;
        logging::Capture deleting;
        calls_.clear();
        // Called directly, without a write around it. A delete goes to remove_index, so the list
        // holds "unindex task T1" and no "index" line.
        write_search_entry(main(), received("x", OpKind::Delete, "task", "T1", json::object()));
        EXPECT_EQ(calls_, (std::vector<std::string>{"unindex task T1"}));
        const auto warned = deleting.find("FTS remove_index failed post-commit");
        ASSERT_EQ(warned.size(), c.warnings);
        // No warning means there is no record to look into, and warned[0] must not be read.
        if (c.warnings == 0) continue;
        EXPECT_EQ(warned[0].target, "kestrune_lib::services::sync::post::post_fts");
        EXPECT_EQ(std::get<std::string>(*logging::find_field(warned[0], "error")), c.error.to_string());
    }
}

TEST_F(PostEffectsTest, OnlyChangesThatChangedARowHaveEffects) {
    // Unlike run, this takes the whole path, so the search entry is part of the list and an
    // operation that changes nothing can be told from one that does.
    const auto apply = [this](const LocalOp& op) {
        calls_.clear();
        auto outcome = apply_local_op(context(), op, true);
        EXPECT_TRUE(outcome) << outcome.error();
        return calls_;
    };
    using V = std::vector<std::string>;
    // The operation still succeeds, as the expectation in the helper requires; finding no row is
    // not an error, it just leaves no step to run.
    EXPECT_EQ(apply(received("a", OpKind::Delete, "task", "nope", json::object())), V{}) << "a delete that found nothing";
    EXPECT_EQ(apply(received("b", OpKind::Update, "task", "nope", json{{"patch", {{"name", "n"}}}})), V{})
        << "an update of a row gone here";
    // Kept in a variable so that the same operation id can be sent twice.
    const LocalOp rename = received("c", OpKind::Update, "task", "T1", json{{"patch", {{"name", "n"}}}});
    // "index task T1" comes first because the entry is written before the commit and the other
    // steps follow it. The digest waits, since T1 is not the active ticket in this test.
    EXPECT_EQ(apply(rename), (V{"index task T1", "snapshot", "digest later P", "export phases P PH1"}));
    EXPECT_EQ(apply(rename), V{}) << "a redelivered operation";
}

TEST(EffectSeamsTest, SeamsNotBuiltLogOnceEach) {
    // Installs a set in which no seam is filled. The seams called below must still be callable and
    // report success, so a caller needs no check of its own.
    sync::install_post_commit_seams({});
    auto seams = post_commit_seams();
    logging::Capture capture;
    auto conn = db::Connection::open_memory();
    ASSERT_TRUE(conn);
    // The second round must add no record to those of the first, which is what holds the log to
    // one line for a seam however often it is called.
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(seams->reindex(*conn, "task", "T"));
        EXPECT_TRUE(seams->remove_index(*conn, "task", "T"));
        seams->rebuild_session_digest(*conn, "/d", "P");
        EXPECT_TRUE(seams->export_markdown(*conn, MarkdownExport::Full, "P", ""));
    }
    // Earlier tests of this process may have logged some of them already: at most once each.
    std::map<std::string, int> logged;
    // Counted by the seam's name, so that two different seams logging once each are not taken for
    // a repeat.
    for (const auto& record : capture.find("not built")) {
        EXPECT_EQ(record.level, logging::Level::Debug);
        ++logged[std::get<std::string>(*logging::find_field(record, "seam"))];
    }
    for (const auto& [seam, times] : logged) EXPECT_EQ(times, 1) << seam;
}

}  // namespace
}  // namespace kestrune::sync
