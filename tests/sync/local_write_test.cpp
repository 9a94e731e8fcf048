// The local-write road as a writer uses it: the operation log a hook definition leaves, one page
// event per burst of writes, refusals on a shared project that leave nothing behind, a write
// that stands once committed, and its history events, which commit with it.
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "core/worker.hpp"
#include "db/lock_guard.hpp"
#include "logging/log.hpp"
#include "sync/apply_notify.hpp"
#include "sync/entity_events.hpp"
#include "sync/local_write.hpp"
#include "sync/op_builders.hpp"
#include "sync/projection.hpp"
#include "sync_fixture.hpp"

namespace kestrune::sync {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Each test writes through road_ to the main database that SyncDbTest opens. History events go to
// version_db_, a second database behind a lock, and announcements go through events_ to a worker
// that appends them to page_. A test therefore checks three results of one write: the rows in
// main(), the spec_event rows in version(), and the strings page_events() hands back.
class LocalWriteTest : public testing::SyncDbTest {
protected:
    // The initializers run in the order the members are declared, so version_db_ already exists
    // when road_ is given its address. The worker starts in the body, once workers_, mutex_ and
    // page_ are constructed too, because its callback uses them from the first event on.
    LocalWriteTest()
        : version_db_(std::make_unique<db::Connection>(std::move(*db::Connection::open(version_path())))),
          events_(std::make_shared<EntityEvents>()),
          road_(events_, &version_db_, "/data") {
        // The callback runs on the worker's thread, hence the lock around page_. Event name and
        // payload are joined by one space, which is the form the expected strings below are
        // written in.
        spawn_entities_changed_worker(workers_, *events_, [this](std::string_view event, std::string payload) {
            std::lock_guard lock(mutex_);
            page_.push_back(std::string(event) + " " + payload);
        }, 250ms);
    }
    // Members are destroyed in reverse order, page_ and mutex_ before workers_. Stopping the
    // workers here keeps a late callback from touching a vector or mutex that is already gone.
    ~LocalWriteTest() override { workers_.stop_all(2s); }

    // Polls until `at_least` events have come, for 500 rounds of 2 ms, so about a second at the
    // least before it gives up. It doesn't fail on too few: it returns what came and leaves the
    // comparison to the caller. With 0 it leaves the loop at once and only sits out the quiet time
    // below.
    std::vector<std::string> page_events(std::size_t at_least) {
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard lock(mutex_);
                if (page_.size() >= at_least) break;
            }
            // The lock's scope has ended by now; sleeping with it held would keep the worker from
            // adding the very event awaited.
            std::this_thread::sleep_for(2ms);
        }
        std::this_thread::sleep_for(80ms);  // nothing else may follow
        std::lock_guard lock(mutex_);
        // Takes the events and leaves page_ empty, so the next call reports only what came after
        // this one.
        return std::exchange(page_, {});
    }

    // Twelve columns, without created_at: the create adds that one, which is why a hook read back
    // has thirteen. The nested braces make a JSON object because each inner list is a pair that
    // starts with a string.
    static json hook_row() {
        return json{{"id", "H1"},         {"project_id", "P"},        {"name", "n"},        {"trigger_event", "stop"},
                    {"tool_filter", nullptr}, {"action", "echo hi"}, {"drift_threshold", "medium"}, {"fail_mode", "open"},
                    {"priority", 0},      {"active", true},           {"system_origin", false}, {"install_targets", "[]"}};
    }

    std::string counter() { return text("SELECT counter FROM device"); }

    // A trimmer's own connection to the main database, behind its lock as the program keeps it.
    std::shared_ptr<db::DbMutex> second_main_db() {
        // Opened on the same file as main(), so the two connections compete for SQLite's write
        // lock as separate writers would. On failure the result is null, and callers assert on it
        // before use.
        auto opened = db::Connection::open(main().main_file_name());
        EXPECT_TRUE(opened) << opened.error();
        return opened ? std::make_shared<db::DbMutex>(std::move(*opened)) : nullptr;
    }
    // The aliasing constructor with an empty owner gives a pointer that counts no references and
    // deletes nothing. version_db_ stays owned by the fixture, so whatever holds this handle must
    // end before the fixture does.
    std::shared_ptr<VersionDb> history_handle() { return {std::shared_ptr<void>(), &version_db_}; }

    // Tasks T3..T`tasks` beside the fixture's two, and the reorder that reverses all of them: one
    // history event each.
    json tasks_and_their_reversal(int tasks) {
        // Starts at 3 because T1 and T2 come with the fixture. Each added task gets its own number
        // as its order.
        for (int i = 3; i <= tasks; ++i) {
            exec("INSERT INTO task (id, phase_id, name, status, task_order) VALUES ('T" + std::to_string(i) +
                 "', 'PH1', 'Task', 'pending', " + std::to_string(i) + ")");
        }
        json orders = json::array();
        // Task i gets order tasks + 1 - i: of 600 tasks, T1 gets 600 and T600 gets 1. An added
        // task would keep its order only where 2i = tasks + 1, which no i meets for an even count;
        // an odd count would leave the middle task unchanged and one event short.
        for (int i = 1; i <= tasks; ++i) orders.push_back(json{{"id", "T" + std::to_string(i)}, {"order", tasks + 1 - i}});
        return orders;
    }

    // Must stay declared before road_, which is built with its address and so has to be destroyed
    // first. history_handle() points here as well.
    LocalWriteRoad::VersionDb version_db_;
    std::shared_ptr<EntityEvents> events_;
    LocalWriteRoad road_;
    const WriteActor user_{"user", ""};

private:
    core::WorkerSet workers_;
    // Guards page_, which the worker's thread fills and the test's thread empties.
    std::mutex mutex_;
    std::vector<std::string> page_;
};

TEST_F(LocalWriteTest, AHookDefinitionLeavesItsOperationsAndOnePageEvent) {
    auto created = road_.create(main(), "P", "hook", hook_row(), user_);
    ASSERT_TRUE(created) << created.error();
    const std::string device = text("SELECT device_id FROM device");
    EXPECT_TRUE(created->recorded);
    // The op id is the device id, a colon and the counter. This is the first operation on a fresh
    // device, so the counter is 1.
    EXPECT_EQ(created->op_id, device + ":1");
    EXPECT_EQ(created->outcome, ApplyOutcome::Applied);

    auto before = road_.read_row(main(), "hook", "H1");
    ASSERT_TRUE(before && *before);
    EXPECT_EQ((**before)["active"], true) << "the base carries booleans";
    EXPECT_EQ((**before).size(), 13u);
    // Both values equal the base, so no operation is built and no counter is taken. That is why
    // the rename that follows gets number 2 and not 3.
    auto same = road_.update(main(), "P", "hook", "H1", json{{"name", "n"}, {"active", true}}, **before, user_);
    ASSERT_TRUE(same);
    EXPECT_FALSE(same->recorded) << "nothing differs: nothing written";
    auto renamed = road_.update(main(), "P", "hook", "H1", json{{"name", "m"}, {"active", true}}, **before, user_);
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->op_id, device + ":2");

    // `seq IS NULL` prints as 1 for an operation the room has not yet given a sequence, and that
    // is the |1| in the expected strings.
    const auto ops = rows("SELECT op_id, kind, seq IS NULL, payload FROM sync_op ORDER BY counter");
    ASSERT_EQ(ops.size(), 2u);
    // The row from hook_row() had no created_at, so the stamp is read back from the table; the
    // payload must carry the same one.
    const std::string created_at = text("SELECT created_at FROM hook WHERE id = 'H1'");
    // nlohmann::json keeps object keys sorted, so the payload can be compared as exact text. A new
    // hook column that travels changes this string.
    EXPECT_EQ(ops[0], device + ":1|create|1|" +
                          R"({"row":{"action":"echo hi","active":true,"created_at":")" + created_at +
                          R"(","drift_threshold":"medium","fail_mode":"open","id":"H1","install_targets":"[]","name":"n",)"
                          R"("priority":0,"project_id":"P","system_origin":false,"tool_filter":null,"trigger_event":"stop"}})");
    // The update sends the whole base row but only the changed field: `active` was passed too, yet
    // it equals the base and is missing from the patch. "base" sorts before "patch", so the start
    // and the end of the text check one each.
    EXPECT_TRUE(ops[1].starts_with(device + ":2|update|1|{\"base\":{\"action\":\"echo hi\",\"active\":true,")) << ops[1];
    EXPECT_TRUE(ops[1].ends_with(R"("trigger_event":"stop"},"patch":{"name":"m"}})")) << ops[1];

    auto removed = road_.remove(main(), "P", "hook", "H1", user_);
    ASSERT_TRUE(removed);
    EXPECT_EQ(text("SELECT payload FROM sync_op WHERE op_id = '" + removed->op_id + "'"), "{}");
    // Three recorded writes, the create, the rename and the delete, give one event that names the
    // entity once.
    EXPECT_EQ(page_events(1), (std::vector<std::string>{R"(entities-changed {"project_id":"P","entities":["hook"]})"}));
    // IFNULL is needed because creates and deletes name no field. The update that changed nothing
    // has no event here either.
    EXPECT_EQ(rows(version(), "SELECT event_type || ':' || IFNULL(field_changed, '') FROM spec_event ORDER BY id"),
              (std::vector<std::string>{"create:", "update:name", "delete:"}));
}

TEST_F(LocalWriteTest, RefusalsOnASharedProjectLeaveNothingBehind) {
    // Done before the project is shared, so no role stands in its way. It gives the update cases a
    // hook to aim at and accounts for the single sync_op row counted in the loop; its page event
    // is taken straight away.
    ASSERT_TRUE(road_.create(main(), "P", "hook", hook_row(), user_));
    (void)page_events(1);
    auto before = road_.read_row(main(), "hook", "H1");
    ASSERT_TRUE(before && *before);
    struct Case {
        const char* role;
        const char* error;
        bool create;
    };
    const Case cases[] = {
        {"viewer", "read-only: hook update", false},
        {"editor", "maintainer-only: hook create", true},
        {"editor", "maintainer-only: hook update", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // Drops the previous case's role, so that only the one shared next applies.
        exec("DELETE FROM sync_state");
        share("P", c.role, "connected");
        const std::string before_counter = counter();
        json row = hook_row();
        // H1 exists already. Under a fresh id the create can only be refused for the role, not as
        // a duplicate.
        row["id"] = "H2";
        auto refused = c.create ? road_.create(main(), "P", "hook", row, user_)
                                : road_.update(main(), "P", "hook", "H1", json{{"name", "x"}}, **before, user_);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().to_string(), c.error);
        EXPECT_EQ(counter(), before_counter);
        EXPECT_EQ(count("sync_op"), 1);
        EXPECT_EQ(text("SELECT name FROM hook WHERE id = 'H1'"), "n");
    }
    EXPECT_TRUE(page_events(0).empty());
    // An editor still writes tasks on the same project.
    auto task = road_.update(main(), "P", "task", "T1", json{{"name", "editor's"}}, json{{"name", "First"}}, user_);
    // The editor's limit is per entity, not per project: the role that was just refused a hook
    // update may rename a task.
    ASSERT_TRUE(task) << task.error();
    EXPECT_TRUE(task->recorded);
}

// A hook's install targets stay on this device: they ride along an update in its own transaction,
// are written alone when nothing else changes, and are lost with a change that is lost.
TEST_F(LocalWriteTest, DeviceOnlyColumnsStandOrFallWithTheUpdate) {
    ASSERT_TRUE(road_.create(main(), "P", "hook", hook_row(), user_));
    // Passed beside the new values and not among them, so the column can be written without
    // becoming part of the patch.
    const std::vector<LocalColumn> targets = {{"install_targets", db::Value{std::string(R"(["codex","codex"])")}}};
    struct Case {
        const char* name;
        json new_values;
        const char* role;  // a shared project's role, or none
        const char* error;  // empty: written
        bool recorded;
    };
    // In the second case "n" equals the base, so no operation is recorded although the targets are
    // still written. In the last, "extreme" passes the builder and breaks the table's CHECK
    // constraint, so the targets have to be rolled back together with the rename's transaction.
    const Case cases[] = {
        {"beside a rename", json{{"name", "m"}}, nullptr, "", true},
        {"alone when nothing else differs", json{{"name", "n"}}, nullptr, "", false},
        {"not for a viewer", json{{"name", "m"}}, "viewer", "read-only: hook update", false},
        {"not when the change fails", json{{"drift_threshold", "extreme"}}, nullptr, "CHECK", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from name "n", empty targets and no role. Because the base is read
        // after this reset, the word codex could reach a payload only through the targets of this
        // very update.
        exec("UPDATE hook SET name = 'n', install_targets = '[]'; DELETE FROM sync_state");
        if (c.role) share("P", c.role, "connected");
        const auto ops_before = count("sync_op");
        auto before = road_.read_row(main(), "hook", "H1");
        ASSERT_TRUE(before && *before);
        auto written = road_.update(main(), "P", "hook", "H1", c.new_values, **before, user_, targets);
        // Tests the first character: an empty error text means that the write is expected to
        // succeed.
        if (*c.error) {
            ASSERT_FALSE(written);
            EXPECT_NE(written.error().to_string().find(c.error), std::string::npos) << written.error();
            EXPECT_EQ(text("SELECT name || ' ' || install_targets FROM hook"), "n []");
        } else {
            ASSERT_TRUE(written) << written.error();
            EXPECT_EQ(written->recorded, c.recorded);
            EXPECT_EQ(text("SELECT install_targets FROM hook"), R"(["codex","codex"])");
        }
        EXPECT_EQ(count("sync_op"), ops_before + (c.recorded ? 1 : 0));
        EXPECT_EQ(text("SELECT COUNT(*) FROM sync_op WHERE payload LIKE '%codex%'"), "0")
            << "the targets never travel";
    }
    // Patch and base are both empty, so the only thing to refuse is the column. `name` is synced,
    // and writing it as a device-only column would change it here without an operation to tell the
    // other devices.
    auto synced = road_.update(main(), "P", "hook", "H1", json::object(), json::object(), user_,
                               std::vector<LocalColumn>{{"name", db::Value{std::string("x")}}});
    ASSERT_FALSE(synced);
    EXPECT_EQ(synced.error().to_string(), "hook: name is not a column this device keeps");
}

// The counter a write takes commits in the write's own transaction: a failed write gives it back,
// and every answered write, one that records nothing included, is committed when it answers.
TEST_F(LocalWriteTest, EveryAnsweredWriteIsCommittedAndAFailedOneGivesItsCounterBack) {
    // A second connection sees only what is committed. Reading through main() would also show rows
    // of a transaction that is still open there and would prove nothing.
    auto other = db::Connection::open(main_path());
    ASSERT_TRUE(other) << other.error();
    const auto committed = [&](std::string_view sql) {
        auto value = other->query_value(sql);
        return value && *value ? std::get<std::string>(**value) : std::string("<none>");
    };
    ASSERT_TRUE(road_.create(main(), "P", "hook", hook_row(), user_));
    EXPECT_EQ(committed("SELECT name FROM hook WHERE id = 'H1'"), "n");
    const std::string taken = counter();

    // The same id again, so the insert fails after the operation has taken its counter. The
    // unchanged counter shows that both were in one transaction.
    auto duplicate = road_.create(main(), "P", "hook", hook_row(), user_);
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(counter(), taken) << "the failed create gave its counter value back";

    auto before = road_.read_row(main(), "hook", "H1");
    ASSERT_TRUE(before && *before);
    const std::vector<LocalColumn> targets = {{"install_targets", db::Value{std::string(R"(["codex"])")}}};
    // The name equals the base, so only the device-only column is written. No operation marks this
    // path, yet its transaction must be closed before the answer all the same.
    auto alone = road_.update(main(), "P", "hook", "H1", json{{"name", "n"}}, **before, user_, targets);
    ASSERT_TRUE(alone) << alone.error();
    EXPECT_FALSE(alone->recorded);
    EXPECT_EQ(committed("SELECT install_targets FROM hook WHERE id = 'H1'"), R"(["codex"])");

    auto renamed = road_.update(main(), "P", "hook", "H1", json{{"name", "m"}}, **before, user_);
    ASSERT_TRUE(renamed) << renamed.error();
    EXPECT_EQ(committed("SELECT name FROM hook WHERE id = 'H1'"), "m");
    EXPECT_EQ(committed("SELECT op_id FROM sync_op ORDER BY counter DESC LIMIT 1"), renamed->op_id);
}

TEST_F(LocalWriteTest, APoisonedVersionHistoryLockRefusesBeforeWriting) {
    // The exception unwinds while the lock is held, which poisons it. It is caught inside the
    // thread, since one that leaves a thread's function ends the whole program, and the join makes
    // sure the lock is poisoned before the create tries it.
    std::thread([this] {
        try {
            auto held = version_db_.lock();
            throw std::runtime_error("a holder failed");
        } catch (const std::runtime_error&) {
        }
    }).join();
    auto refused = road_.create(main(), "P", "hook", hook_row(), user_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "poisoned lock: another task failed inside");
    EXPECT_EQ(count("sync_op"), 0);
    // The device row appears with the first counter taken, so an empty table shows that the
    // refusal came before the operation was built.
    EXPECT_EQ(count("device"), 0) << "no counter was taken";
}

TEST_F(LocalWriteTest, PageEventsNameWhatChanged) {
    struct Case {
        const char* name;
        // Kept as a callable so that the write runs in the loop, after the earlier cases. Their
        // order matters: the second phase delete finds nothing only because the one before it
        // removed QPH.
        std::function<Result<WriteResult>()> write;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"a task moving into progress moves the active ticket",
         [&] { return road_.update(main(), "P", "task", "T1", json{{"status", "in_progress"}}, json{{"status", "pending"}, {"phase_id", "PH1"}}, user_); },
         {R"(entities-changed {"project_id":"P","entities":["task","active_ticket"]})"}},
        {"a task rename", [&] { return road_.update(main(), "P", "task", "T1", json{{"name", "x"}}, json{{"name", "First"}}, user_); },
         {R"(entities-changed {"project_id":"P","entities":["task"]})"}},
        {"a phase delete takes its tasks", [&] { return road_.remove(main(), "Q", "phase", "QPH", user_); },
         {R"(entities-changed {"project_id":"Q","entities":["phase","task"]})"}},
        {"a delete that found nothing is still announced", [&] { return road_.remove(main(), "Q", "phase", "QPH", user_); },
         {R"(entities-changed {"project_id":"Q","entities":["phase","task"]})"}},
        {"a reorder", [&] {
             // The operation is addressed to the phase PH1 under the entity "task"; the page is
             // told of tasks, the rows that change, and not of the phase.
             return road_.domain(main(), "P", "task", "PH1", "reorder_tasks",
                                 json{{"phase_id", "PH1"}, {"orders", {{{"id", "T2"}, {"order", 7}}}}}, user_);
         },
         {R"(entities-changed {"project_id":"P","entities":["task"]})"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto written = c.write();
        ASSERT_TRUE(written) << written.error();
        // Each call empties the list, so a case is compared with its own events only.
        EXPECT_EQ(page_events(1), c.events);
    }
}

TEST_F(LocalWriteTest, AWriteInsideACallersTransactionIsAnnouncedOnceThatTransactionEnds) {
    // As a receipt files its text report: inside a savepoint its caller commits later.
    exec("SAVEPOINT caller");
    // The road's own transaction nests inside the open savepoint, so the write has returned
    // successfully but isn't committed yet.
    auto written = road_.update(main(), "P", "task", "T1", json{{"name", "inside"}}, json{{"name", "First"}}, user_);
    ASSERT_TRUE(written) << written.error();
    // Told while it is open, the page would read the old row and hear nothing more.
    EXPECT_EQ(page_events(1), std::vector<std::string>{});
    // Releasing an outermost savepoint commits it in SQLite. Only now can another connection read
    // the new name, and only now may the event go out.
    exec("RELEASE caller");
    EXPECT_EQ(page_events(1), (std::vector<std::string>{R"(entities-changed {"project_id":"P","entities":["task"]})"}));
}

TEST_F(LocalWriteTest, ACommittedWriteStandsWhenTheSharedLookupFailsAfterIt) {
    share("P", "maintainer", "connected");
    // Built while sync_state still exists, because building looks up the role there. The table is
    // dropped afterwards, so only the lookup that follows the commit meets the missing table.
    auto op = build_update_op(main(), "P", "task", "T1", json{{"name", "kept"}}, json{{"name", "First"}}, "user", "");
    ASSERT_TRUE(op && *op);
    exec("DROP TABLE sync_state");
    logging::Capture capture;
    // Called directly with the finished operation; going through road_ would build a new one and
    // fail on the dropped table before writing anything. The failed lookup must turn into a
    // warning and not an error, or the caller would take a committed rename for a lost one.
    auto outcome = apply_and_notify(ApplyContext{"/data", main(), &version()}, **op, events_.get());
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, ApplyOutcome::Applied);
    EXPECT_EQ(text("SELECT name FROM task WHERE id = 'T1'"), "kept");
    EXPECT_EQ(count("sync_op"), 1);
    const auto warned = capture.find("could not read sync_state after a committed write; the sync engine was not woken");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].level, logging::Level::Warn);
    EXPECT_EQ(page_events(1), (std::vector<std::string>{R"(entities-changed {"project_id":"P","entities":["task"]})"}));
}

// A write's history events commit with the write: a history that cannot take them when the write
// commits (a stop between the two databases' commits leaves them the same way) gets them at the
// next delivery, once each and in their order, before the events of any later write.
TEST_F(LocalWriteTest, HistoryEventsCommitWithTheirWriteAndArriveOnceInOrderWhenTheHistoryFailedThem) {
    // Keeps all updates and every hook event. new_value is shown for updates only, so the create's
    // line ends in NULL and not in a whole row.
    const auto history = [&] {
        return rows(version(), "SELECT entity_type, entity_id, event_type, field_changed, "
                               "CASE event_type WHEN 'update' THEN new_value END FROM spec_event "
                               "WHERE event_type = 'update' OR entity_type = 'hook' ORDER BY id");
    };
    // query_only makes writes on the history connection fail while reads still work, so history()
    // can go on counting. The lock is released on return, since the road has to take it for its
    // next write.
    const auto set_history_writable = [&](bool writable) {
        auto held = version_db_.lock();
        ASSERT_TRUE(held);
        ASSERT_TRUE((**held)->execute_batch(writable ? "PRAGMA query_only = OFF;" : "PRAGMA query_only = ON;"));
    };
    ASSERT_TRUE(road_.create(main(), "P", "hook", hook_row(), user_));
    ASSERT_EQ(history().size(), 1u);

    set_history_writable(false);
    {
        logging::Capture capture;
        auto renamed = road_.update(main(), "P", "hook", "H1", json{{"name", "second"}}, json{{"name", "n"}}, user_);
        ASSERT_TRUE(renamed) << renamed.error();
        auto moved = road_.update(main(), "P", "task", "T1", json{{"name", "Renamed"}}, json{{"name", "First"}}, user_);
        ASSERT_TRUE(moved) << moved.error();
        // One warning per write: each tries to deliver what is staged, fails, and still answers
        // with success.
        EXPECT_EQ(capture.find("staged spec events not delivered yet; the next write or start delivers them").size(), 2u);
    }
    EXPECT_EQ(text("SELECT name FROM hook WHERE id = 'H1'"), "second") << "the write stands";
    EXPECT_EQ(history().size(), 1u);

    set_history_writable(true);
    {
        auto held = version_db_.lock();
        ASSERT_TRUE(held);
        // Called twice in a row: the second delivery must find that the events have arrived
        // already and add none again.
        deliver_spec_events(main(), ***held);  // as the next start does
        deliver_spec_events(main(), ***held);
    }
    ASSERT_TRUE(road_.update(main(), "P", "task", "T2", json{{"name", "Later"}}, json{{"name", "Second"}}, user_));
    EXPECT_EQ(history(), (std::vector<std::string>{
                             "hook|H1|create|NULL|NULL",
                             "hook|H1|update|name|second",
                             "task|T1|update|name|Renamed",
                             "task|T2|update|name|Later",
                         }));
}

// Delivered events leave the main database once the history's log holding them is on disk, so
// the outbox stays small however many writes come.
TEST_F(LocalWriteTest, DeliveredHistoryEventsLeaveTheOutboxInBatches) {
    for (int i = 3; i <= 700; ++i) {
        exec("INSERT INTO task (id, phase_id, name, status, task_order) VALUES ('T" + std::to_string(i) +
             "', 'PH1', 'Task', 'pending', " + std::to_string(i) + ")");
    }
    // One event is delivered but stays in the outbox: delivered rows are dropped in batches, not
    // one by one.
    ASSERT_TRUE(road_.update(main(), "P", "task", "T1", json{{"name", "One"}}, json{{"name", "First"}}, user_));
    EXPECT_EQ(count("spec_event_outbox"), 1) << "too few to be worth a sync of the history's log";
    json orders = json::array();
    for (int i = 1; i <= 700; ++i) orders.push_back(json{{"id", "T" + std::to_string(i)}, {"order", 701 - i}});
    // This reorder stages 700 more events, enough for its own delivery to empty the outbox, the
    // row left by the rename included.
    ASSERT_TRUE(road_.domain(main(), "P", "task", "PH1", "reorder_tasks", json{{"phase_id", "PH1"}, {"orders", orders}}, user_));
    EXPECT_EQ(count("spec_event_outbox"), 0);
    EXPECT_EQ(rows(version(), "SELECT COUNT(*) FROM spec_event WHERE field_changed = 'task_order'"),
              std::vector<std::string>{"700"});
}

// While a trimmer is kept for the history, no delivery syncs the history's log inside its write's
// hold to empty the outbox; the trimmer syncs it holding no lock and drops what was delivered.
TEST_F(LocalWriteTest, AKeptTrimmerTakesTheOutboxOffTheDeliveries) {
    auto main_db = second_main_db();
    ASSERT_TRUE(main_db);
    constexpr int kTasks = 600;
    json orders = tasks_and_their_reversal(kTasks);
    {
        // While this object lives, deliveries leave the outbox alone. The enclosing block ends its
        // life before the last reorder, which then has to trim for itself.
        OutboxTrimmer trimmer(main_db, history_handle());
        ASSERT_TRUE(road_.domain(main(), "P", "task", "PH1", "reorder_tasks", json{{"phase_id", "PH1"}, {"orders", orders}}, user_));
        EXPECT_EQ(count("spec_event_outbox"), kTasks) << "the delivery left the outbox to the trimmer";
        trimmer.trim();
        EXPECT_EQ(count("spec_event_outbox"), 0);
        // The events had reached the history at the write; trimming only removes the copies in the
        // main database and must not lose or repeat one.
        EXPECT_EQ(rows(version(), "SELECT COUNT(*) FROM spec_event WHERE field_changed = 'task_order'"),
                  std::vector<std::string>{std::to_string(kTasks)});
    }
    // Without it the deliveries trim again.
    for (auto& order : orders) order["order"] = order["order"].get<int>() + 1;
    // Every order is now one higher than stored, T1's going from 600 to 601, so all 600 tasks
    // change again and the outbox has a full batch to drop.
    ASSERT_TRUE(road_.domain(main(), "P", "task", "PH1", "reorder_tasks", json{{"phase_id", "PH1"}, {"orders", orders}}, user_));
    EXPECT_EQ(count("spec_event_outbox"), 0);
}

// Another connection holds the write lock (an outside writer): a trim that waited for it in
// SQLite's busy handler would keep every request queued on the main lock for the whole busy
// timeout. It gives up its turn at once instead, and the next trim drops what it left.
TEST_F(LocalWriteTest, ATrimThatMeetsAnotherWritersLockGivesUpItsTurnToTheNextTrim) {
    auto main_db = second_main_db();
    ASSERT_TRUE(main_db);
    std::chrono::milliseconds half_the_busy_timeout{0};
    {
        // The lock is taken only to read the setting and is released at the end of this block;
        // held any longer, it would block the trimmer, which uses the same main_db.
        auto held = db::db_lock_guard(*main_db, "test::settings");
        auto timeout = held.guard->query_value("PRAGMA busy_timeout");
        ASSERT_TRUE(timeout && *timeout);
        // A trim that waits in the busy handler takes the whole timeout, one that gives up takes
        // hardly any. Half of it separates the two with room for a slow machine.
        half_the_busy_timeout = std::chrono::milliseconds(std::get<std::int64_t>(**timeout) / 2);
    }
    constexpr int kTasks = 600;
    const json orders = tasks_and_their_reversal(kTasks);
    OutboxTrimmer trimmer(main_db, history_handle());
    ASSERT_TRUE(road_.domain(main(), "P", "task", "PH1", "reorder_tasks", json{{"phase_id", "PH1"}, {"orders", orders}}, user_));
    ASSERT_EQ(count("spec_event_outbox"), kTasks);

    // Takes SQLite's write lock at once, without writing anything, and so plays the outside
    // writer.
    exec("BEGIN IMMEDIATE;");
    auto trimmed = std::async(std::launch::async, [&] { trimmer.trim(); });
    const bool ended_beside_the_held_lock = trimmed.wait_for(half_the_busy_timeout) == std::future_status::ready;
    // The trim has to end before the rollback. If the lock were released first, a waiting trim
    // could still go through and empty the outbox, and the count below would no longer show that
    // it gave up.
    trimmed.wait();
    exec("ROLLBACK;");
    EXPECT_TRUE(ended_beside_the_held_lock) << "the trim waited for another connection's write lock";
    EXPECT_EQ(count("spec_event_outbox"), kTasks);
    trimmer.trim();
    EXPECT_EQ(count("spec_event_outbox"), 0) << "the next trim left what the first put off";
}

}  // namespace
}  // namespace kestrune::sync
