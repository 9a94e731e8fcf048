// The real program takes in a room's backfill sealed by another member's device, is killed with
// SIGKILL in the middle of it and started again: no operation is applied twice, the stored
// `last_seq` is never ahead of what was applied, and the next session finishes the backfill. The
// forged operation among them is listed by the page's conflict route. A viewer capability from the
// room makes the project's task edits read-only. Active-ticket writes made while the room's
// operations are being applied all succeed: a busy database is waited for, never a 500.
#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/eventually.hpp"
#include "support/fake_room_server.hpp"
#include "support/program_seed.hpp"
#include "support/room_sealer.hpp"
#include "support/running_program.hpp"

namespace kestrune::e2e {
namespace {

using namespace std::chrono_literals;
using namespace kestrune::testing;
using nlohmann::json;

// With 50 operations to a frame this makes 200 frames, long enough for the kill to land well
// inside the backfill. The sequence numbers below run from 1 to this value with no gaps, so it is
// also the `last_seq` the finished backfill must reach.
constexpr int kIntakeOps = 10000;
constexpr std::size_t kIntakeFrameOps = 50;

// A count or sequence number of the main database; -1 when there is none.
std::int64_t number(const ProgramHome& home, const std::string& sql) {
    // Only text starting with a digit is converted, so an empty answer and a negative number both
    // come back as -1 and `std::stoll` never throws for want of digits. The cast matters because
    // `std::isdigit` is undefined for a negative `char`.
    const std::string text = main_db_text(home, sql);
    return !text.empty() && std::isdigit(static_cast<unsigned char>(text[0])) ? std::stoll(text) : -1;
}

TEST(SyncIntakeE2eTest, AKilledBackfillResumesWithoutApplyingAnythingTwice) {
    RoomSealer peer("dev-2");
    // Sequence numbers follow the order of this vector: 1 creates the phase, 2 is the forged task
    // and 3 to 10000 are tasks. The phase goes first because every task row names it as
    // `phase_id`.
    std::vector<sync::wire::WireOp> ops;
    ops.push_back(peer.seal("P", sync::OpKind::Create, "phase", "PH1",
                            json{{"row", {{"id", "PH1"}, {"project_id", "P"}, {"name", "One"}, {"phase_order", 1}}}}, 1));
    // The forger claims the same device id as `peer`, but the roster below carries only the public
    // key of `peer`, so this signature cannot verify. The 5000 comes back in the conflict's
    // `op_id`, `dev-2:5000`.
    RoomSealer forger("dev-2", '\x0b', 5000);
    ops.push_back(forger.seal("P", sync::OpKind::Create, "task", "FORGED",
                              json{{"row", {{"id", "FORGED"}, {"phase_id", "PH1"}, {"name", "x"}, {"status", "pending"}, {"task_order", 0}}}}, 2));
    // Starts at 3 because the phase and the forged task took 1 and 2, which leaves 9998 genuine
    // tasks.
    for (int i = 3; i <= kIntakeOps; ++i) {
        const std::string id = "T" + std::to_string(i);
        ops.push_back(peer.seal("P", sync::OpKind::Create, "task", id,
                                json{{"row", {{"id", id}, {"phase_id", "PH1"}, {"name", "task"}, {"status", "pending"}, {"task_order", i}}}},
                                i));
    }
    std::vector<std::string> frames;
    // Cuts the operations into consecutive slices: 0 to 49, 50 to 99 and so on. The `std::min`
    // keeps the last slice inside the vector should the total stop being a multiple of the frame
    // size.
    for (std::size_t first = 0; first < ops.size(); first += kIntakeFrameOps) {
        frames.push_back(RoomSealer::backfill_frame(
            {ops.begin() + static_cast<std::ptrdiff_t>(first), ops.begin() + static_cast<std::ptrdiff_t>(std::min(ops.size(), first + kIntakeFrameOps))}));
    }
    FakeRoomServer room;
    room.set_roster({{"dev-2", peer.sign_pubkey()}});
    room.set_before_ready(frames);
    // The first argument equals the sequence number of the last operation in the frames. The tests
    // that have no backfill pass 0 here.
    room.set_ready(kIntakeOps, 1);

    ProgramHome home;
    const std::map<std::string, std::string> env{{"KESTRUNE_GATEWAY_URL", room.url()}, {"KESTRUNE_SYNC_DELAY_DIVISOR", "1000"}};
    // A failed ASSERT inside a helper returns from that helper alone. The wrapper makes it end
    // this test as well, so nothing runs on a home that was not seeded.
    ASSERT_NO_FATAL_FAILURE(first_start(
        home, {.env = env,
               .main_db_seed = "INSERT INTO project (id, name, goal_statement) VALUES ('P', 'Shared', 'g');"
                               "INSERT INTO sync_state (project_id, cloud_project_id, org_id) VALUES ('P', 'C', 'O')"}));
    {
        // The inner block ends the first program's object before a second one is started on the
        // same home and environment.
        RunningProgram killed(home, ProgramOptions::with_env(env));
        ASSERT_TRUE(killed.wait_booted()) << killed.stderr_text();
        // 1500 stored tasks mean that work is well under way, with more than 8000 operations still
        // to come when the signal is sent.
        ASSERT_TRUE(eventually([&] { return number(home, "SELECT COUNT(*) FROM task") >= 1500; }, 60s));
        killed.signal(SIGKILL);
        killed.wait_exit();
    }
    // Both numbers are read after `wait_exit`, when the killed process can no longer change them,
    // so they describe the same moment.
    const std::int64_t applied = number(home, "SELECT COUNT(*) FROM sync_op WHERE device_id = 'dev-2'");
    // `last_seq` may lag behind the applied operations but must not lead them. If operations up to
    // 1540 were handled, `sync_op` holds 1539 rows and a stored 1500 is fine; a stored 1600 would
    // make the next session skip 60 operations.
    const std::int64_t stored_seq = number(home, "SELECT last_seq FROM sync_state");
    EXPECT_LT(applied, kIntakeOps) << "the kill came after the whole backfill";
    // Operation n has seq n; the forged one is not in sync_op, so `applied` + 1 ops were handled.
    EXPECT_LE(stored_seq, applied + 1);
    // The position is expected to be stored at multiples of 100 only. A missing row fails here
    // too: `number` gives -1, and -1 % 100 is -1 in C++.
    EXPECT_EQ(stored_seq % 100, 0);

    RunningProgram again(home, ProgramOptions::with_env(env));
    ASSERT_TRUE(again.wait_booted()) << again.stderr_text();
    // Ten thousand operations, each its own commit, take a while on a busy disk.
    ASSERT_TRUE(eventually([&] { return number(home, "SELECT last_seq FROM sync_state") == kIntakeOps; }, 300s));
    // The totals cover both sessions. Of 10000 operations, one made the phase and one was forged,
    // leaving 9998 tasks; `sync_op` lacks only the forged one, leaving 9999. A second conflict row
    // would mean the forged operation was recorded again after the restart.
    EXPECT_EQ(number(home, "SELECT COUNT(*) FROM task"), kIntakeOps - 2);
    EXPECT_EQ(number(home, "SELECT COUNT(*) FROM sync_op"), kIntakeOps - 1);
    EXPECT_EQ(number(home, "SELECT COUNT(*) FROM sync_conflict"), 1);
    // The phase's file, written once per frame rather than once per operation, ends up listing
    // every task the backfill brought.
    const auto phase_file = home.data_dir() / "exports-md" / "P" / "phases" / "01-one.md";
    // Reads the file afresh on each call, so it can be polled. Every task of the backfill is named
    // "task", and the leading newline ties a match to the start of a table row; searching on from
    // `at + 1` moves past the match just counted.
    const auto listed_tasks = [&] {
        const std::string text = read_text(phase_file);
        std::size_t rows = 0;
        for (std::size_t at = text.find("\n| task |"); at != std::string::npos; at = text.find("\n| task |", at + 1)) ++rows;
        return rows;
    };
    // Polled because the file can trail the database. The message calls `listed_tasks` again, but
    // gtest evaluates it only on failure.
    EXPECT_TRUE(eventually([&] { return listed_tasks() == static_cast<std::size_t>(kIntakeOps - 2); }, 30s)) << listed_tasks() << " tasks listed";

    const auto token = page_request_headers(again);
    auto listed = again.request("GET", "/api/v1/internal/sync/conflicts/P", token);
    // The answer is tested before its status is read, and the message makes the same distinction,
    // so a request without an answer fails the test instead of dereferencing nothing.
    ASSERT_TRUE(listed && listed->status == 200) << (listed ? listed->body : "no answer");
    const auto conflicts = json::parse(listed->body)["conflicts"];
    // This has to be an ASSERT: `conflicts` is const, and indexing a const JSON array past its end
    // is undefined.
    ASSERT_EQ(conflicts.size(), 1u);
    EXPECT_EQ(conflicts[0]["kind"], "integrity");
    EXPECT_EQ(conflicts[0]["op_id"], "dev-2:5000");
    EXPECT_EQ(conflicts[0]["losing_value"], "BAD_SIG");
    EXPECT_EQ(conflicts[0]["winning_value"], "sync unseal: signature does not verify");
    EXPECT_EQ(conflicts[0]["field"], nullptr);
    // A project id that was never seeded still gets a 200 with an empty list. The body is compared
    // as exact text, so its spacing counts as well.
    auto none = again.request("GET", "/api/v1/internal/sync/conflicts/elsewhere", token);
    ASSERT_TRUE(none && none->status == 200);
    EXPECT_EQ(none->body, R"({"conflicts":[]})");
}

// A room frame nested 100,000 deep is read with the depth-limited reader: the session fails with
// the reader's words and backs off, and the program answers on.
TEST(SyncIntakeE2eTest, AFrameNestedBeyondTheReadersLimitEndsTheSessionNotTheProgram) {
    FakeRoomServer room;
    // The brackets balance, so the frame is well-formed JSON and its depth is the only reason for
    // the parser to refuse it.
    room.set_before_ready({R"({"kind":"backfill","ops":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}"});
    ProgramHome home;
    const std::map<std::string, std::string> env{{"KESTRUNE_GATEWAY_URL", room.url()}, {"KESTRUNE_SYNC_DELAY_DIVISOR", "1000"}};
    ASSERT_NO_FATAL_FAILURE(first_start(
        home, {.env = env,
               .main_db_seed = "INSERT INTO project (id, name, goal_statement) VALUES ('P', 'Shared', 'g');"
                               "INSERT INTO sync_state (project_id, cloud_project_id, org_id) VALUES ('P', 'C', 'O')"}));
    RunningProgram app(home, ProgramOptions::with_env(env));
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    // Looks through the whole log on each poll. The defaults given to `value` let records without
    // `fields` or without `error` pass as non-matches instead of throwing.
    const auto refused = [&] {
        for (const auto& record : home.log_records()) {
            const auto fields = record.value("fields", json::object());
            if (fields.value("error", "").find("recursion limit exceeded") != std::string::npos) return true;
        }
        return false;
    };
    ASSERT_TRUE(eventually(refused, 30s)) << app.stderr_text();
    // Asked only after the refusal is in the log, so an answer shows that the process outlived the
    // frame.
    auto health = app.get("/api/v1/health");
    ASSERT_TRUE(health.has_value()) << "the program did not answer after the frame";
    EXPECT_EQ(health->status, 200);
}

TEST(SyncIntakeE2eTest, AViewerCapabilityFromTheRoomMakesTaskEditsReadOnly) {
    RoomSealer peer("dev-2");
    FakeRoomServer room;
    room.set_roster({{"dev-2", peer.sign_pubkey()}});
    room.set_ready(0, 1);
    ProgramHome home;
    const std::map<std::string, std::string> env{{"KESTRUNE_GATEWAY_URL", room.url()}, {"KESTRUNE_SYNC_DELAY_DIVISOR", "1000"}};
    ASSERT_NO_FATAL_FAILURE(first_start(
        home, {.env = env,
               .main_db_seed =
                   "INSERT INTO project (id, name, goal_statement) VALUES ('P', 'Shared', 'g');"
                   "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH1', 'P', 'One', 1);"
                   "INSERT INTO task (id, phase_id, name, status, task_order) VALUES ('T1', 'PH1', 'x', 'pending', 1);"
                   "INSERT INTO sync_state (project_id, cloud_project_id, org_id) VALUES ('P', 'C', 'O')"}));
    RunningProgram app(home, ProgramOptions::with_env(env));
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    // The capability is sent only once the session counts as connected, so that there is a
    // connection to receive it.
    ASSERT_TRUE(eventually([&] { return main_db_text(home, "SELECT status FROM sync_state") == "connected"; }, 20s));
    room.send_to_all(R"({"kind":"capability","value":"viewer"})");
    // The edit must wait until the role is stored; sent earlier, it could be judged by the role
    // held before.
    ASSERT_TRUE(eventually([&] { return main_db_text(home, "SELECT role_cache FROM sync_state") == "viewer"; }, 10s));
    const auto headers = page_request_headers(app, {.json_body = true});
    // T1 is seeded and the body is a plain rename, so a missing task cannot explain the refusal.
    // The error code is checked besides the status because a 403 alone could have another cause.
    auto edit = app.request("PUT", "/api/v1/internal/task/T1", headers, R"({"name":"renamed"})");
    ASSERT_TRUE(edit) << "no answer";
    EXPECT_EQ(edit->status, 403) << edit->body;
    EXPECT_NE(edit->body.find("PROJECT_READ_ONLY"), std::string::npos) << edit->body;
}

TEST(SyncIntakeE2eTest, ActiveTicketWritesWhileRoomOperationsApplyAllSucceed) {
    constexpr int kRoomOps = 1000;
    constexpr int kTicketChanges = 200;
    RoomSealer peer("dev-2");
    std::vector<std::string> frames;
    // Everything is sealed before the program starts, so the loop further down only has to send.
    // The `R` ids keep these rows apart from T1 and T2 in the counts, and their `task_order` of 11
    // to 1010 stays clear of the seeded 1 and 2.
    for (int i = 1; i <= kRoomOps; ++i) {
        const std::string id = "R" + std::to_string(i);
        frames.push_back(RoomSealer::op_frame(peer.seal(
            "P", sync::OpKind::Create, "task", id,
            json{{"row", {{"id", id}, {"phase_id", "PH1"}, {"name", "room task"}, {"status", "pending"}, {"task_order", 10 + i}}}},
            i)));
    }
    FakeRoomServer room;
    room.set_roster({{"dev-2", peer.sign_pubkey()}});
    room.set_ready(0, 1);
    ProgramHome home;
    const std::map<std::string, std::string> env{{"KESTRUNE_GATEWAY_URL", room.url()}, {"KESTRUNE_SYNC_DELAY_DIVISOR", "1000"}};
    ASSERT_NO_FATAL_FAILURE(first_start(
        home, {.env = env,
               .main_db_seed =
                   "INSERT INTO project (id, name, goal_statement) VALUES ('P', 'Shared', 'g');"
                   "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH1', 'P', 'One', 1);"
                   "INSERT INTO task (id, phase_id, name, status, task_order) VALUES ('T1', 'PH1', 'a', 'pending', 1);"
                   "INSERT INTO task (id, phase_id, name, status, task_order) VALUES ('T2', 'PH1', 'b', 'pending', 2);"
                   "INSERT INTO sync_state (project_id, cloud_project_id, org_id) VALUES ('P', 'C', 'O')"}));
    RunningProgram app(home, ProgramOptions::with_env(env));
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    ASSERT_TRUE(eventually([&] { return main_db_text(home, "SELECT status FROM sync_state") == "connected"; }, 20s));

    // The room's operations are sent a few before each ticket change, so the changes land while
    // the program is still applying them however fast it applies.
    constexpr int kOpsPerChange = kRoomOps / kTicketChanges;
    const auto headers = page_request_headers(app, {.json_body = true});
    std::vector<std::string> failures;
    int while_applying = 0;
    for (int i = 0; i < kTicketChanges; ++i) {
        // Five frames go out before each change. The index runs from 0 to 999 and meets each frame
        // once, which is why moving it out is fine. The number of changes must divide the number
        // of operations, or the remainder would never be sent and the last wait would time out.
        for (int k = 0; k < kOpsPerChange; ++k) room.send_to_all(std::move(frames[i * kOpsPerChange + k]));
        // Sampled before the request: the change counts as overlapping when some, but not all, of
        // the room's tasks are stored at that point.
        const auto applied = number(home, "SELECT COUNT(*) FROM task WHERE id LIKE 'R%'");
        const bool applying = applied > 0 && applied < kRoomOps;
        // Alternating the task makes every request a real change of the active ticket. The last
        // round, 199, is odd and so leaves T2 active.
        const std::string task = i % 2 == 0 ? "T1" : "T2";
        auto set = app.request("PUT", "/api/v1/internal/projects/P/active-ticket", headers, json{{"task_id", task}}.dump());
        // Failures are collected rather than ending the loop, so the report can give their number
        // along with the first one.
        if (!set || set->status != 200) failures.push_back(set ? std::to_string(set->status) + " " + set->body : "no answer");
        if (applying) ++while_applying;
    }
    // `failures.front()` would be undefined on an empty vector, but the message is evaluated only
    // when the check fails, and then there is at least one entry.
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << kTicketChanges << " failed; first: " << failures.front();
    // The changes overlapped the room's operations, or the test shows nothing.
    EXPECT_GT(while_applying, kTicketChanges / 4);
    // One history row for each change shows that the writes answered with 200 were really stored,
    // none of them lost or doubled.
    EXPECT_EQ(number(home, "SELECT COUNT(*) FROM active_ticket_history WHERE project_id = 'P'"), kTicketChanges);
    EXPECT_EQ(main_db_text(home, "SELECT active_task_id FROM project WHERE id = 'P'"), "T2");
    // The other side of the contention: the ticket writes must not have cost the room any of its
    // 1000 operations either.
    ASSERT_TRUE(eventually([&] { return number(home, "SELECT COUNT(*) FROM task WHERE id LIKE 'R%'") == kRoomOps; }, 120s));
}

}  // namespace
}  // namespace kestrune::e2e
