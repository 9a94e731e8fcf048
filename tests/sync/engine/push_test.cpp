// The sending side against real databases: device A drains its outbox into push frames that
// device B opens with the organisation key and A's key; acknowledgements, rejects and dead
// letters, the immediate-redrain cap and the room sequence watermark.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../seal/seal_pair.hpp"
#include "db/queries/sync_chain_heads.hpp"
#include "db/queries/sync_state.hpp"
#include "logging/log.hpp"
#include "sync/engine/live_context.hpp"
#include "sync/engine/push.hpp"
#include "sync/seal/op_seal.hpp"

namespace kestrune::sync::engine {
namespace {

using testing::kSealProject;

// Device A (`a_`) is the sender under test and the only side given a sync_state row here; device B
// (`b_`) serves to open what A sent. The helpers read A's tables as plain strings, so a test can
// compare whole rows.
class OutboxPushTest : public testing::SealPairTest {
protected:
    OutboxPushTest() {
        auto done = a_.db.execute(
            "INSERT INTO sync_state (project_id, cloud_project_id, org_id, status) VALUES (?1, 'cloud', 'org-1', 'connected')",
            kSealProject);
        EXPECT_TRUE(done) << done.error();
    }

    // Stages counters 1 to `count`, giving op ids "dev-a:1" onwards, each on a task of its own.
    // The numbering restarts on every call, so clear sync_op before staging a second time.
    void stage(int count) {
        for (int i = 1; i <= count; ++i) {
            outbox_op(i, OpKind::Update, "task", "T" + std::to_string(i),
                      {{"base", {{"status", "pending"}}}, {"patch", {{"status", "done"}}}});
        }
    }

    // Drains A's outbox; the push frames sent, each as its list of operations. Without `pushed`,
    // as a new session's first drain.
    std::vector<std::vector<wire::WireOp>> drain(PushedOps* pushed = nullptr) {
        // An empty record means nothing counts as already sent, so every pending row goes out.
        // Passing the same record to several drains is what makes them one session.
        PushedOps fresh;
        std::vector<std::vector<wire::WireOp>> frames;
        const FrameSink sink = [&](const ClientMsg& message) -> Result<void> {
            // `std::get` throws if the drain sends anything but a Push, which fails the test.
            frames.push_back(std::get<Push>(message).ops);
            return {};
        };
        auto drained = drain_outbox(sink, DrainContext{a_.db, std::string(kSealProject), a_.context, pushed ? *pushed : fresh,
                                                       emitter_.get()});
        EXPECT_TRUE(drained) << drained.error();
        return frames;
    }

    std::string a_text(std::string_view sql, std::string_view op_id) {
        auto value = a_.db.query_value(sql, op_id);
        if (!value || !*value) return "<none>";
        if (auto* t = std::get_if<std::string>(&**value)) return *t;
        if (auto* i = std::get_if<std::int64_t>(&**value)) return std::to_string(*i);
        return "NULL";
    }
    std::string seq_of(std::string_view op_id) { return a_text("SELECT seq FROM sync_op WHERE op_id = ?1", op_id); }
    // One line per conflict in insertion order, its nine columns joined by "|". `winning_value`
    // goes through ifnull so that an absent winner shows as "NULL".
    std::string conflicts() {
        std::string out;
        auto statement = a_.db.prepare(
            "SELECT kind, op_id, entity, entity_id, field, losing_value, ifnull(winning_value, 'NULL'), losing_actor, "
            "winning_actor FROM sync_conflict ORDER BY rowid");
        // A failed prepare or step ends the loop, so a database error shows up as missing lines in
        // the comparison.
        while (statement && statement->step().value_or(false)) {
            // The 9 and the 8 follow the number of selected columns; change them together with the
            // query.
            for (int i = 0; i < 9; ++i) out += statement->column_text(i) + (i < 8 ? "|" : "\n");
        }
        return out;
    }

    std::vector<std::string> events_;
    SharedEmitter emitter_ = std::make_shared<const EventEmitter>(
        [this](std::string_view name, std::string payload) { events_.push_back(std::string(name) + " " + payload); });
};

TEST_F(OutboxPushTest, FramesHoldFiftyOpsOnOneChainStartingAtTheZeroHead) {
    struct Case {
        int pending;
        std::vector<std::size_t> frame_sizes;
    };
    // No pending row must give no frame at all, not an empty one. 50 fills a frame exactly, and
    // the 51st operation spills into a second.
    for (const Case& c : {Case{0, {}}, Case{50, {50}}, Case{51, {50, 1}}}) {
        SCOPED_TRACE(c.pending);
        // Clears the previous case's rows, so that counters start at 1 again and no earlier
        // operation can serve as the chain head.
        ASSERT_TRUE(a_.db.execute("DELETE FROM sync_op"));
        stage(c.pending);
        const auto frames = drain();
        std::vector<std::size_t> sizes;
        for (const auto& frame : frames) sizes.push_back(frame.size());
        EXPECT_EQ(sizes, c.frame_sizes);
        // With nothing pending there is no first frame, and the lookups below would read past the
        // end.
        if (frames.empty()) continue;
        // No operation has been acknowledged yet, so the chain starts from the zero head.
        EXPECT_EQ(frames[0][0].prev_hash, util::base64::encode(db::queries::zero_head()));
        EXPECT_EQ(frames[0][0].op_id, "dev-a:1");
        if (frames.size() == 2) {
            // The second frame continues the first frame's last operation.
            EXPECT_EQ(frames[1][0].prev_hash, a_text("SELECT op_hash FROM sync_op WHERE op_id = ?1", "dev-a:50"));
        }
    }
}

TEST_F(OutboxPushTest, BOpensWhatADrainsAndARepeatedDrainSendsTheSameBytes) {
    stage(3);
    const auto first = drain();
    ASSERT_EQ(first.size(), 1u);
    auto opened = seal::unseal_op(b_.db, b_.context, first[0][0]);
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_EQ(opened->payload["patch"]["status"], "done");
    EXPECT_EQ(opened->device_id, "dev-a");
    // This drain has a new record, so all three operations are sent again. Comparing whole
    // operations means a changed nonce, hash or signature would also fail, not just a changed
    // order.
    EXPECT_EQ(drain(), first);
}

TEST_F(OutboxPushTest, OnlyThisProjectsPendingOpsArePushed) {
    stage(4);
    drain();  // every row sealed: only the acknowledged one may become the head
    // `seq` holds the state of a row: NULL is pending, a positive number is acknowledged, -2 is
    // dead-lettered. After these updates only dev-a:4 is still NULL.
    ASSERT_TRUE(a_.db.execute("UPDATE sync_op SET seq = 7 WHERE op_id = 'dev-a:1'"));
    ASSERT_TRUE(a_.db.execute("UPDATE sync_op SET seq = -1 WHERE op_id = 'dev-a:2'"));
    ASSERT_TRUE(a_.db.execute("UPDATE sync_op SET seq = -2 WHERE op_id = 'dev-a:3'"));
    // This row has no `seq` and so is pending too; its project id is the one thing that keeps it
    // out of the frame.
    ASSERT_TRUE(a_.db.execute("INSERT INTO sync_op (op_id, project_id, device_id, counter, kind, entity, entity_id, actor) "
                              "VALUES ('dev-a:9', 'other', 'dev-a', 9, 'delete', 'task', 'X', 'user')"));
    const auto frames = drain();
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_EQ(frames[0].size(), 1u);
    EXPECT_EQ(frames[0][0].op_id, "dev-a:4");
    // The acknowledged operation is the chain head the pending one continues.
    EXPECT_EQ(frames[0][0].prev_hash, a_text("SELECT op_hash FROM sync_op WHERE op_id = ?1", "dev-a:1"));
}

TEST_F(OutboxPushTest, AnUnreadableRowIsDeadLetteredAndTheOthersStillGo) {
    stage(3);
    // Cuts the stored JSON short while the row stays pending, so the drain picks it up and fails
    // to parse it.
    ASSERT_TRUE(a_.db.execute("UPDATE sync_op SET payload = '{\"patch\": ' WHERE op_id = 'dev-a:2'"));
    const auto frames = drain();
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_EQ(frames[0].size(), 2u);
    EXPECT_EQ(frames[0][0].op_id, "dev-a:1");
    EXPECT_EQ(frames[0][1].op_id, "dev-a:3");
    // Leaving the pending state is what keeps the bad row from being met, and recorded, on every
    // later drain.
    EXPECT_EQ(seq_of("dev-a:2"), "-2");
    const std::string recorded = conflicts();
    // Only the start and the end are compared, because the text between them is the detail of the
    // parse error.
    EXPECT_TRUE(recorded.starts_with("integrity|dev-a:2|task|T2|UNREADABLE|serialization error")) << recorded;
    EXPECT_TRUE(recorded.ends_with("|NULL|local|remote\n")) << recorded;
    EXPECT_EQ(events_, (std::vector<std::string>{R"(sync-applied {"entities":["sync_conflict"],"project_id":"proj-1"})"}));
    // The next drain neither pushes it nor records it again.
    EXPECT_EQ(drain().at(0).size(), 2u);
    // `recorded` was read before the second drain and holds one line. The comparison after it
    // shows that the drain added none.
    EXPECT_EQ(std::count(recorded.begin(), recorded.end(), '\n'), 1);
    EXPECT_EQ(conflicts(), recorded);
}

// Within one session an operation is pushed once while it waits for its answer: a drain pushes
// only what came since, on the chain the unanswered ones left; one acknowledged is never pushed
// again, and one unanswered past the wait is pushed again, the same bytes.
TEST_F(OutboxPushTest, ASessionPushesEachOperationOnceWhileItWaitsForItsAnswer) {
    PushState push;
    stage(3);
    const auto first = drain(&push.pushed);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(first[0].size(), 3u);
    // All three still wait for an answer, so the drain sends no frame, not even an empty one.
    EXPECT_TRUE(drain(&push.pushed).empty());

    outbox_op(4, OpKind::Update, "task", "T4", {{"base", {{"status", "pending"}}}, {"patch", {{"status", "done"}}}});
    const auto second = drain(&push.pushed);
    ASSERT_EQ(second.size(), 1u);
    ASSERT_EQ(second[0].size(), 1u);
    EXPECT_EQ(second[0][0].op_id, "dev-a:4");
    // Nothing is acknowledged yet, so the chain has to run on from dev-a:3, the last operation
    // sent. Starting from the acknowledged head would fork it.
    EXPECT_EQ(second[0][0].prev_hash, a_text("SELECT op_hash FROM sync_op WHERE op_id = ?1", "dev-a:3"));

    ASSERT_TRUE(handle_ack(a_.db, "dev-a:1", 1));
    // `handle_ack` settles the database row but is not given the push state, so the in-memory
    // record is dropped in a separate step.
    forget_pushed(push, "dev-a:1");
    EXPECT_TRUE(drain(&push.pushed).empty());

    // The wait ran out for 2, 3 and 4: pushed again as they were.
    for (auto& [counter, pushed] : push.pushed) pushed.pushed_at -= kAckWait;
    const auto again = drain(&push.pushed);
    ASSERT_EQ(again.size(), 1u);
    // Operations first sent in two frames now share one, still in counter order: 2 and 3 from the
    // first frame, then 4 from the second.
    EXPECT_EQ(again[0], (std::vector<wire::WireOp>{first[0][1], first[0][2], second[0][0]}));
    // Pushing again restarts the wait, so the next drain is quiet once more.
    EXPECT_TRUE(drain(&push.pushed).empty());
}

// A reject that keeps an operation asks for it and every later one again; a final one takes the
// operation off the chain, so the next one is sealed anew on the acknowledged head and pushed.
TEST_F(OutboxPushTest, RejectsAskForTheRefusedChainAgain) {
    PushState push;
    stage(3);
    ASSERT_EQ(drain(&push.pushed).at(0).size(), 3u);
    // The session forgets 2 and also 3, which is chained on it. Operation 1 comes before the
    // refused one, keeps waiting for its answer and is not sent again.
    ASSERT_TRUE(on_reject_frame(push, a_.db, {"dev-a:2", wire::RejectCode::BadChain}));
    EXPECT_TRUE(push.redrain_requested);
    auto redrained = drain(&push.pushed);
    ASSERT_EQ(redrained.size(), 1u);
    ASSERT_EQ(redrained[0].size(), 2u);
    EXPECT_EQ(redrained[0][0].op_id, "dev-a:2");
    EXPECT_EQ(redrained[0][1].op_id, "dev-a:3");

    // TooLarge is final, so dev-a:1 leaves the chain. Operations 2 and 3 were sealed on top of it
    // and need new hashes, although they were pushed only a moment ago.
    ASSERT_TRUE(on_reject_frame(push, a_.db, {"dev-a:1", wire::RejectCode::TooLarge}));
    const auto after = drain(&push.pushed);
    ASSERT_EQ(after.size(), 1u);
    ASSERT_EQ(after[0].size(), 2u);
    EXPECT_EQ(after[0][0].op_id, "dev-a:2");
    // With 1 gone and nothing acknowledged, operation 2 now follows the zero head in place of
    // operation 1's hash.
    EXPECT_EQ(after[0][0].prev_hash, util::base64::encode(db::queries::zero_head()));
    // The hash is read after the drain, so this compares 3 with the new seal of 2 and not with the
    // one sent earlier.
    EXPECT_EQ(after[0][1].prev_hash, a_text("SELECT op_hash FROM sync_op WHERE op_id = ?1", "dev-a:2"));
}

TEST(OutboxKindTest, OnlyTheFourExactNames) {
    EXPECT_EQ(parse_op_kind("domain").value(), OpKind::Domain);
    // Matching is exact: a capital letter or a trailing space is enough to fail. The name with a
    // quote in it checks that the error text escapes what it repeats.
    for (std::string_view bad : {"Create", "create ", "", "upd\"ate"}) {
        auto parsed = parse_op_kind(bad);
        ASSERT_FALSE(parsed) << bad;
        std::string quoted;
        util::json::append_quoted(quoted, bad);
        EXPECT_EQ(parsed.error().to_string(), "sync outbox: unknown sync_op.kind " + quoted);
    }
}

TEST_F(OutboxPushTest, AcknowledgementsSettleOnlyPendingRows) {
    stage(3);
    // Makes dev-a:3 a dead letter, so that a late acknowledgement for it can be tried below.
    ASSERT_TRUE(a_.db.execute("UPDATE sync_op SET seq = -2 WHERE op_id = 'dev-a:3'"));
    struct Case {
        std::string op_id;
        std::int64_t seq;
        std::string stored_after;
        std::string warning;  // empty: none
    };
    // The rows run in order on one database. The first stores 4 for dev-a:1, the same number again
    // passes silently, and a different number, 9, is warned about and leaves the 4 in place. A
    // number of zero or below must not be stored, since negative values such as -2 mark rows that
    // are not pending.
    const std::vector<Case> cases = {
        {"dev-a:1", 4, "4", ""},
        {"dev-a:1", 4, "4", ""},  // the same acknowledgement again
        {"dev-a:1", 9, "4", "sync outbox: ack ignored, row is not pending"},
        {"dev-a:3", 5, "-2", "sync outbox: ack ignored, row is not pending"},
        {"dev-a:77", 6, "<none>", "sync outbox: ack for an op_id this device never staged"},
        {"dev-a:2", 0, "NULL", "sync outbox: ack with a non-positive seq ignored"},
        {"dev-a:2", -3, "NULL", "sync outbox: ack with a non-positive seq ignored"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.op_id + " " + std::to_string(c.seq));
        // A new capture for each row, so that only this call's warnings are counted.
        logging::Capture capture;
        // An ignored acknowledgement is still a success: it leaves a warning and does not return
        // an error to the caller.
        ASSERT_TRUE(handle_ack(a_.db, c.op_id, c.seq));
        EXPECT_EQ(seq_of(c.op_id), c.stored_after);
        const auto warnings = capture.records();
        if (c.warning.empty()) {
            EXPECT_TRUE(warnings.empty());
        } else {
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_EQ(warnings[0].message, c.warning);
        }
    }
    // The acknowledged operation is no longer pushed.
    const auto frames = drain();
    // Operation 1 is acknowledged and 3 is a dead letter. Operation 2 stayed pending because both
    // of its acknowledgements were ignored.
    ASSERT_EQ(frames.at(0).size(), 1u);
    EXPECT_EQ(frames[0][0].op_id, "dev-a:2");
}

TEST_F(OutboxPushTest, FinalRejectsDeadLetterWithTheRefusedPayload) {
    stage(2);
    auto outcome = handle_reject(a_.db, "dev-a:1", wire::RejectCode::NotPermitted);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, RejectOutcome::DeadLettered);
    EXPECT_EQ(seq_of("dev-a:1"), "-2");
    // The refused payload is kept whole as the losing value, so the change is not lost with the
    // operation. The winning side is "server", where an unreadable row records "remote".
    const std::string expected =
        R"(rejected|dev-a:1|task|T1|NOT_PERMITTED|{"base":{"status":"pending"},"patch":{"status":"done"}}|NULL|local|server)"
        "\n";
    EXPECT_EQ(conflicts(), expected);

    // Again: no longer pending, no second conflict row; the log names the code's debug form.
    logging::Capture capture;
    EXPECT_EQ(handle_reject(a_.db, "dev-a:1", wire::RejectCode::NotPermitted).value(), RejectOutcome::NotPending);
    auto ignored = capture.find("sync outbox: reject ignored, row is not pending");
    ASSERT_EQ(ignored.size(), 1u);
    EXPECT_EQ(std::get<std::string>(*logging::find_field(ignored[0], "code")), "NotPermitted");
    EXPECT_EQ(std::get<std::string>(*logging::find_field(ignored[0], "current")), "-2");
    EXPECT_EQ(conflicts(), expected);
    EXPECT_EQ(handle_reject(a_.db, "", wire::RejectCode::BadOp).value(), RejectOutcome::NoStagedOp);
    // Of the two staged operations only dev-a:2 is left to push.
    ASSERT_EQ(drain().at(0).size(), 1u);
}

// A refused update leaves its author with the room's value: each field the refused value still
// holds, unless an unsent update of this device changes it after; the stamp with them.
TEST_F(OutboxPushTest, ARefusedUpdateGoesBackToTheRoomsValue) {
    ASSERT_TRUE(a_.db.execute_batch("INSERT INTO project (id, name, goal_statement) VALUES ('proj-1', 'P', 'g');"
                                    "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'proj-1', 'One', 1);"));
    // `base` holds what the fields were before the edit and is the source for putting them back;
    // `patch` holds the refused value, which is compared with the row.
    const nlohmann::json refused{{"base", {{"name", "room's"}, {"updated_at", "2020-01-01T00:00:00.000Z"}}},
                                 {"patch", {{"name", "mine"}}}};
    struct Case {
        const char* what;
        std::string name_now;  // the row's name when the refusal comes
        bool later_rename;     // an unsent rename of the same field follows the refused one
        std::string name_after, stamp_after, winning;
    };
    // In the first case the row still reads "mine", the refused value, so name and stamp return to
    // `base` and are recorded as the winning value. In the second the later rename owns the field,
    // and in the third "theirs" no longer matches "mine". Both of those rows keep their name and
    // stamp, and the winner stays NULL.
    const Case cases[] = {
        {"nothing came after it", "mine", false, "room's", "2020-01-01T00:00:00.000Z",
         R"({"name":"room's","updated_at":"2020-01-01T00:00:00.000Z"})"},
        {"an unsent rename follows it", "later", true, "later", "2026-01-02T03:04:01.000Z", "NULL"},
        {"another member's rename overwrote it", "theirs", false, "theirs", "2026-01-02T03:04:01.000Z", "NULL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case uses operation 1 and task 'T' again, so rows of the previous case have to go
        // first.
        ASSERT_TRUE(a_.db.execute_batch("DELETE FROM sync_op; DELETE FROM sync_conflict; DELETE FROM task;"));
        ASSERT_TRUE(a_.db.execute("INSERT INTO task (id, phase_id, name, status, task_order, created_at, updated_at) "
                                  "VALUES ('T', 'PH', ?1, 'pending', 1, '2020-01-01T00:00:00.000Z', '2026-01-02T03:04:01.000Z')",
                                  c.name_now));
        outbox_op(1, OpKind::Update, "task", "T", refused);
        if (c.later_rename) {
            // Its base is "mine" because this rename was made on top of the refused one.
            outbox_op(2, OpKind::Update, "task", "T", {{"base", {{"name", "mine"}}}, {"patch", {{"name", "later"}}}});
        }
        EXPECT_EQ(handle_reject(a_.db, "dev-a:1", wire::RejectCode::TooLarge).value(), RejectOutcome::DeadLettered);
        EXPECT_EQ(a_text("SELECT name || '|' || updated_at FROM task WHERE id = ?1", "T"), c.name_after + "|" + c.stamp_after);
        EXPECT_EQ(a_text("SELECT ifnull(winning_value, 'NULL') FROM sync_conflict WHERE op_id = ?1", "dev-a:1"), c.winning);
    }
}

TEST_F(OutboxPushTest, ChainAndKeyRejectsKeepTheOpForRedrain) {
    stage(2);
    drain();
    // In SQL, joining with a NULL makes the whole result NULL, so the two columns that may be
    // empty go through ifnull. The other three are joined bare, and losing one of them would
    // change the whole string.
    const std::string seal_sql = "SELECT ifnull(dek_v,'NULL') || ifnull(nonce,'NULL') || prev_hash || op_hash || sig FROM sync_op WHERE op_id = ?1";
    const std::string sealed = a_text(seal_sql, "dev-a:1");

    EXPECT_EQ(handle_reject(a_.db, "dev-a:1", wire::RejectCode::BadChain).value(), RejectOutcome::KeptForRedrain);
    // A BadChain reject leaves the stored seal as it was and the row pending; sending it again is
    // left to the next drain.
    EXPECT_EQ(a_text(seal_sql, "dev-a:1"), sealed);
    EXPECT_EQ(seq_of("dev-a:1"), "NULL");

    EXPECT_EQ(handle_reject(a_.db, "dev-a:1", wire::RejectCode::KeyRetired).value(), RejectOutcome::KeptForRedrain);
    // KeyRetired clears `dek_v` and `nonce`, so the old encryption cannot be reused as it stands
    // when the operation is drained again.
    EXPECT_EQ(a_text("SELECT ifnull(dek_v,'NULL') || ifnull(nonce,'NULL') FROM sync_op WHERE op_id = ?1", "dev-a:1"), "NULLNULL");
    EXPECT_NE(a_text("SELECT prev_hash || op_hash || sig FROM sync_op WHERE op_id = ?1", "dev-a:1"), "<none>");
    // Kept operations are not conflicts: a row is recorded only when an operation is given up.
    EXPECT_EQ(conflicts(), "");

    EXPECT_EQ(handle_reject(a_.db, "dev-a:99", wire::RejectCode::KeyRetired).value(), RejectOutcome::NoStagedOp);
    ASSERT_TRUE(handle_ack(a_.db, "dev-a:2", 3));
    // BadChain would keep a pending operation, but this one is already acknowledged, and that is
    // checked first: a late reject must not put it back in the outbox.
    EXPECT_EQ(handle_reject(a_.db, "dev-a:2", wire::RejectCode::BadChain).value(), RejectOutcome::NotPending);
}

TEST_F(OutboxPushTest, RejectFramesSetTheLiveLoopsRequests) {
    stage(1);
    struct Case {
        wire::Reject reject;
        bool redrain, key_refresh, reanswer;
    };
    // BadChain on a staged operation asks for a redrain alone, while KeyRetired also asks for
    // newer keys. A reject for dev-a:404, which was never staged, asks for nothing, as there is
    // nothing to send again. Both codes keep dev-a:1 pending, so the rows can share one database.
    const std::vector<Case> cases = {
        {{"", wire::RejectCode::KeyRetired}, false, true, true},
        {{"dev-a:1", wire::RejectCode::BadChain}, true, false, false},
        {{"dev-a:1", wire::RejectCode::KeyRetired}, true, true, false},
        {{"dev-a:404", wire::RejectCode::BadChain}, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reject.op_id);
        PushState state;
        ASSERT_TRUE(on_reject_frame(state, a_.db, c.reject));
        EXPECT_EQ(state.redrain_requested, c.redrain);
        EXPECT_EQ(state.key_refresh_requested, c.key_refresh);
        EXPECT_EQ(state.reanswer_requested, c.reanswer);
    }
}

TEST(RedrainCapTest, ThreeImmediateRedrainsBetweenAcknowledgements) {
    PushState state;
    int drains = 0;
    logging::Capture capture;
    // Plays one reject that asks for a redrain and the live loop's answer to it. `drains` counts
    // how often the drain callback really ran.
    auto reject_and_redrain = [&] {
        state.redrain_requested = true;
        ASSERT_TRUE(redrain_if_requested(state, [&]() -> Result<void> {
            ++drains;
            return {};
        }));
        // The request is cleared even when the cap skips the drain, so a deferred request does not
        // come up again on the next pass.
        EXPECT_FALSE(state.redrain_requested);
    };
    // Four requests with no acknowledgement between them: the first three drain, the fourth only
    // logs that it is deferred.
    for (int i = 0; i < 4; ++i) reject_and_redrain();
    EXPECT_EQ(drains, 3);
    EXPECT_EQ(capture.find("sync live: immediate-redrain cap reached, deferring to the next notify/refresh-tick drain").size(), 1u);
    // An acknowledgement shows progress and gives back the full allowance, so the next request
    // drains at once and the count reaches 4.
    on_ack_handled(state);
    reject_and_redrain();
    EXPECT_EQ(drains, 4);
    // A drain that fails ends the phase with its error.
    state.redrain_requested = true;
    // Only one redrain has been used since the acknowledgement, so the cap does not step in and
    // the failing callback is really called.
    auto failed = redrain_if_requested(state, []() -> Result<void> { return fail(AppError::other("send")); });
    EXPECT_FALSE(failed);
}

TEST_F(OutboxPushTest, TheWatermarkMovesAcrossContiguousNumbersOnly) {
    ASSERT_TRUE(a_.db.execute("UPDATE sync_state SET last_seq = 4"));
    Watermark watermark;
    auto last_seq = [&] { return db::queries::read_last_seq(a_.db, kSealProject).value(); };
    struct Step {
        std::int64_t seq;
        std::int64_t stored_after;
    };
    // The stored number starts at 4. Step 3 is old and changes nothing, and 5 follows on directly.
    // 7 and 9 leave gaps and are parked, and the second 7 adds nothing. 6 closes the first gap and
    // carries the mark over the parked 7; 8 then carries it to 9. Storing 9 early would claim that
    // 6 and 8 had arrived.
    for (const Step& step : {Step{3, 4}, Step{5, 5}, Step{7, 5}, Step{9, 5}, Step{7, 5}, Step{6, 7}, Step{8, 9}}) {
        SCOPED_TRACE(step.seq);
        ASSERT_TRUE(advance_watermark(a_.db, kSealProject, watermark, step.seq));
        EXPECT_EQ(last_seq(), step.stored_after);
    }
    // Numbers the mark has passed must leave the parked set, or it would grow for as long as the
    // session runs.
    EXPECT_TRUE(watermark.parked_seqs.empty());
}

}  // namespace
}  // namespace kestrune::sync::engine
