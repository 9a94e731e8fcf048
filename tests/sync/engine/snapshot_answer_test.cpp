// The answer to the room's snapshot request: the project's synced rows by entity name, the chain
// heads with this device's acknowledged head, a state whose children always have their parents
// while another connection keeps writing, sealed so the room's other members can open it.
#include <atomic>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "logging/log.hpp"
#include "sync/engine/snapshot_answer.hpp"
#include "sync/seal/snapshot_seal.hpp"
#include "sync/sync_fixture.hpp"
#include "util/base64.hpp"

namespace kestrune::sync::engine {
namespace {

seal::CryptoContext answer_context(std::string device, char seed) {
    seal::CryptoContext context;
    context.device_id = std::move(device);
    context.signing_key = seal::SigningKey::from_seed(std::string(32, seed)).value();
    std::map<std::uint32_t, seal::SecretBytes> keys;
    keys.emplace(1, seal::SecretBytes(std::string(32, '\x01')));
    context.key_ring = keyring::OrgKeyRing(std::move(keys), 1);
    return context;
}

class SnapshotAnswerTest : public testing::SyncDbTest {
protected:
    std::vector<std::string> members(std::string_view project) {
        std::vector<std::string> names;
        const auto tables = produce_snapshot(main(), project).value()["tables"];
        for (auto table = tables.begin(); table != tables.end(); ++table) {
            names.push_back(table.key() + ":" + std::to_string(table.value().size()));
        }
        return names;
    }
};

TEST_F(SnapshotAnswerTest, TablesAreNamedByEntityAndHoldOnlyTheProjectsRows) {
    EXPECT_EQ(members("P"), (std::vector<std::string>{"phase:1", "project:1", "task:2"}));
    exec("INSERT INTO decision_log (id, project_id, decision, rationale, made_by) VALUES ('D1', 'Q', 'd', 'r', 'user')");
    EXPECT_EQ(members("Q"), (std::vector<std::string>{"decision:1", "phase:1", "project:1", "task:1"}));
    EXPECT_EQ(members("nobody"), std::vector<std::string>{});
    const auto tasks = produce_snapshot(main(), "P").value()["tables"]["task"];
    EXPECT_EQ(tasks[0]["id"], "T1");
    EXPECT_EQ(tasks[1]["id"], "T2");
}

TEST_F(SnapshotAnswerTest, ChainHeadsCarryThisDevicesAcknowledgedHead) {
    EXPECT_TRUE(read_chain_heads(main(), "P", "me").value().empty());
    const std::string stored = util::base64::encode(std::string(32, '\x02'));
    const std::string acked = util::base64::encode(std::string(32, '\x03'));
    exec("INSERT INTO sync_chain_head (project_id, device_id, op_hash, verified_at) VALUES "
         "('P', 'me', '" + stored + "', 'now'), ('P', 'other', '" + stored + "', 'now')");
    EXPECT_EQ(read_chain_heads(main(), "P", "me").value(),
              (std::map<std::string, std::string>{{"me", stored}, {"other", stored}}));
    exec("INSERT INTO sync_op (op_id, project_id, device_id, counter, seq, kind, entity, entity_id, actor, op_hash) "
         "VALUES ('me:1', 'P', 'me', 1, 4, 'create', 'task', 'T1', 'user', '" + acked + "')");
    EXPECT_EQ(read_chain_heads(main(), "P", "me").value(),
              (std::map<std::string, std::string>{{"me", acked}, {"other", stored}}));
}

// The snapshot stands for the room's log: a change the room refused for good stays on its author
// but not in what it seals. A refused rename is given back the name before it, a task whose create
// was refused is left out, and a field another operation wrote after the refusal keeps that value.
TEST_F(SnapshotAnswerTest, ChangesTheRoomRefusedForGoodStayOutOfTheSnapshot) {
    const auto op = [&](const std::string& id, const std::string& seq, const std::string& kind, const std::string& task,
                        const std::string& payload) {
        exec("INSERT INTO sync_op (op_id, project_id, device_id, counter, seq, kind, entity, entity_id, payload, actor) "
             "VALUES ('" + id + "', 'P', 'me', " + id.substr(3) + ", " + seq + ", '" + kind + "', 'task', '" + task + "', '" +
             payload + "', 'user')");
    };
    exec("UPDATE task SET name = 'Refused', status = 'done' WHERE id = 'T1'");
    op("me:1", "-2", "update", "T1", R"({"patch":{"name":"Refused","status":"done"},"base":{"name":"First","status":"pending"}})");
    op("me:2", "7", "update", "T1", R"({"patch":{"status":"done"},"base":{"status":"pending"}})");
    exec("INSERT INTO task (id, phase_id, name, status, task_order) VALUES ('T3', 'PH1', 'Never made', 'pending', 3)");
    op("me:3", "-2", "create", "T3", R"({"row":{"id":"T3"}})");

    const auto tasks = read_project_snapshot(main(), "P", "me").value().tables.at("task");
    std::vector<std::string> rows;
    for (const auto& task : tasks) rows.push_back(task["id"].get<std::string>() + " " + task["name"].get<std::string>() + " " +
                                                  task["status"].get<std::string>());
    EXPECT_EQ(rows, (std::vector<std::string>{"T1 First done", "T2 Second in_progress"}));
    // The author's own tables keep what it wrote until it settles the refusal.
    EXPECT_EQ(produce_snapshot(main(), "P").value()["tables"]["task"].size(), 3u);
}

TEST_F(SnapshotAnswerTest, EveryChildHasItsParentWhileAnotherConnectionWrites) {
    // The writer stays at most this many commits ahead of the reads: unpaced, on a disk whose syncs
    // cost nothing it added rows faster than each read could take them in, so that every read took
    // longer than the last (minutes and 1.6 GB on a memory file system).
    constexpr int kCommitsPerRead = 10;
    std::atomic<int> reads{0};
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        auto db = db::Connection::open(main_path()).value();
        for (int i = 0; !stop; ++i) {
            if (const int done = reads; i >= (done + 1) * kCommitsPerRead) {
                reads.wait(done);
                continue;
            }
            const std::string n = std::to_string(i);
            (void)db.execute_batch("BEGIN; INSERT INTO phase (id, project_id, name, phase_order) VALUES ('WPH" + n +
                                   "', 'P', 'w', 9); INSERT INTO task (id, phase_id, name, status, task_order) VALUES ('WT" +
                                   n + "', 'WPH" + n + "', 'w', 'pending', 1); COMMIT;");
        }
    });
    int checked = 0;
    for (int round = 0; round < 40; ++round) {
        auto state = read_project_snapshot(main(), "P", "me");
        ++reads;
        reads.notify_all();
        ASSERT_TRUE(state) << state.error();
        std::set<std::string> phases;
        for (const auto& phase : state->tables["phase"]) phases.insert(phase["id"].get<std::string>());
        for (const auto& task : state->tables["task"]) {
            ASSERT_TRUE(phases.contains(task["phase_id"].get<std::string>())) << task.dump();
            ++checked;
        }
    }
    stop = true;
    ++reads;
    reads.notify_all();
    writer.join();
    EXPECT_GT(checked, 0);
}

TEST_F(SnapshotAnswerTest, AnswerIsSealedForTheRoomAndReansweredWithinTheCap) {
    const auto mine = answer_context("me", '\x07');
    auto other = answer_context("other", '\x09');
    other.roster.emplace("me", mine.signing_key.verifier());
    std::vector<SnapshotAnswer> sent;
    const SnapshotAnswerInputs inputs{main(), mine, "P", "cloud-room", [&](const ClientMsg& frame) -> Result<void> {
                                          sent.push_back(std::get<SnapshotAnswer>(frame));
                                          return {};
                                      }};
    SnapshotAnswerState state;
    ASSERT_TRUE(answer_snapshot_request(inputs, state, 42));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].upto_seq, 42);
    auto opened = seal::open_snapshot(other, "cloud-room", 42, sent[0].state);
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_EQ(opened->tables.at("task").size(), 2u);
    EXPECT_FALSE(seal::open_snapshot(other, "another-room", 42, sent[0].state));

    // A negative number cannot be sealed: nothing is sent and nothing remembered.
    EXPECT_FALSE(answer_snapshot_request(inputs, state, -1));
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(state.pending_upto, 42);

    int refreshed = 0;
    logging::Capture capture;
    for (int reject = 0; reject < 4; ++reject) {
        state.reanswer_requested = true;
        ASSERT_TRUE(reanswer_snapshot_if_requested(inputs, state, [&] { ++refreshed; }));
    }
    EXPECT_EQ(refreshed, 3);
    EXPECT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent.back().upto_seq, 42);
    EXPECT_EQ(capture.find("sync live: snapshot re-answer cap reached, deferring to the room's own retry policy").size(), 1u);

    // In a session that answered nothing, a re-answer refreshes the keys and sends nothing.
    SnapshotAnswerState fresh;
    fresh.reanswer_requested = true;
    ASSERT_TRUE(reanswer_snapshot_if_requested(inputs, fresh, [&] { ++refreshed; }));
    EXPECT_EQ(refreshed, 4);
    EXPECT_EQ(fresh.reanswer_count, 1u);
    EXPECT_EQ(sent.size(), 4u);
}

// A viewer may write nothing of the project, so its program seals nothing for the room: the
// request is left to a member that may write it, and nothing is remembered to re-answer.
TEST_F(SnapshotAnswerTest, AViewersProgramDoesNotAnswerTheRoomsRequest) {
    const auto mine = answer_context("me", '\x07');
    std::vector<SnapshotAnswer> sent;
    const SnapshotAnswerInputs inputs{main(), mine, "P", "cloud-room", [&](const ClientMsg& frame) -> Result<void> {
                                          sent.push_back(std::get<SnapshotAnswer>(frame));
                                          return {};
                                      }};
    const struct {
        const char* role;
        bool answers;
    } cases[] = {{"viewer", false}, {"editor", true}, {"maintainer", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.role);
        exec("DELETE FROM sync_state");
        share("P", c.role, "connected");
        sent.clear();
        SnapshotAnswerState state;
        ASSERT_TRUE(answer_snapshot_request(inputs, state, 7));
        EXPECT_EQ(sent.size(), c.answers ? 1u : 0u);
        EXPECT_EQ(state.pending_upto.has_value(), c.answers);
    }
}

}  // namespace
}  // namespace kestrune::sync::engine
