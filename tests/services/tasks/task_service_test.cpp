// Tasks as the board changes them: creation order and defaults, statuses and their older names,
// pages that never skip tasks sharing an order, updates that record only what changed, the active
// ticket following a status change, and reorders that fail whole.
#include "services/tasks/task_service.hpp"

#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/lock_guard.hpp"
#include "db/schema/version_schema.hpp"
#include "services/tasks/task_cursor.hpp"
#include "services/tasks/task_status.hpp"
#include "support/main_db.hpp"
#include "support/query_rows.hpp"
#include "sync/entity_events.hpp"

namespace kestrune::services::tasks {
namespace {

// Writes by this actor keep their texts as typed; the redaction test uses a separate agent actor.
const sync::WriteActor kUser{"user", ""};
constexpr const char* kHolder = "test::tasks";

class TaskServiceTest : public ::testing::Test {
protected:
    // Sets up two phases in project P and one in Q but no tasks, so each test starts from empty
    // phases. PH2 serves to show that orders are counted per phase and that a reorder cannot reach
    // into another phase.
    TaskServiceTest()
        : db_(std::make_shared<db::DbMutex>(kestrune::testing::migrated_main_db(folder_ / "kestrune.db"))),
          version_(open_version_db()),
          road_(std::make_shared<const sync::LocalWriteRoad>(std::make_shared<sync::EntityEvents>(), &version_,
                                                             folder_.path())),
          service_(db_, road_) {
        exec("INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', 'g'), ('Q', 'Q', 'g');"
             "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'P', 'one', 1), "
             "('PH2', 'P', 'two', 2), ('QH', 'Q', 'other', 1)");
    }

    void exec(std::string_view sql) {
        auto held = db::db_lock_guard(*db_, "test::exec");
        auto done = held.guard->execute_batch(sql);
        ASSERT_TRUE(done) << done.error() << "\n" << sql;
    }
    // The first row of a query, its columns joined with '|' (NULL as "-"); "" for no row.
    std::string text(const std::string& sql) {
        auto held = db::db_lock_guard(*db_, "test::text");
        const auto rows = kestrune::testing::query_rows(*held.guard, sql);
        return rows.empty() ? std::string() : rows.front();
    }
    // Returns a value, so it can only use EXPECT. If a creation fails, the test goes on with a
    // default Task whose id is empty.
    Task create(std::string name, std::string phase = "PH") {
        auto created = service_.create(kHolder, NewTask{std::move(phase), std::move(name)}, kUser);
        EXPECT_TRUE(created) << created.error();
        return created ? *created : Task{};
    }
    // Every task name of the phase, page by page.
    std::vector<std::string> walk(std::uint32_t page_size, std::optional<std::string> after = std::nullopt) {
        std::vector<std::string> names;
        // The limit of 50 pages ends the walk even if a cursor failed to move forward. A test then
        // fails on its list of names instead of hanging.
        for (int pages = 0; pages < 50; ++pages) {
            auto page = service_.list(kHolder, "PH", page_size, after);
            EXPECT_TRUE(page) << page.error();
            if (!page) break;
            for (const auto& task : page->data) names.push_back(task.name);
            // Checked on each page that is read: a cursor is present exactly when more tasks
            // follow.
            EXPECT_EQ(page->has_more, page->next_cursor.has_value());
            if (!page->has_more) break;
            after = page->next_cursor;
        }
        return names;
    }

    // Declaration order is construction order here: the folder before the databases in it,
    // version_ before road_, which is given its address, and the service last.
    kestrune::testing::TempFolder folder_{"task-service"};
    std::shared_ptr<db::DbMutex> db_;
    sync::LocalWriteRoad::VersionDb version_;
    std::shared_ptr<const sync::LocalWriteRoad> road_;
    TaskService service_;

private:
    std::unique_ptr<db::Connection> open_version_db() {
        auto conn = db::Connection::open(folder_ / "kestrune.version.db");
        // Throws because this runs while the fixture's members are being built and has to return a
        // connection.
        if (!conn || !db::schema::migrate_version_db(*conn)) throw std::runtime_error("version db");
        return std::make_unique<db::Connection>(std::move(*conn));
    }
};

TEST(TaskStatusTest, StatusesAndOlderNamesAreReadExactly) {
    const std::pair<const char*, const char*> accepted[] = {
        {"backlog", "backlog"}, {"pending", "pending"}, {"in_progress", "in_progress"}, {"review", "review"},
        {"done", "done"},       {"complete", "done"},   {"blocked", "pending"},          {"skipped", "backlog"},
    };
    // The current names map to themselves. The older ones are translated: complete to done,
    // blocked to pending, skipped to backlog.
    for (const auto& [given, stored] : accepted) {
        auto status = normalize_task_status(given);
        ASSERT_TRUE(status) << given;
        EXPECT_EQ(*status, stored);
    }
    // The match is exact: a capital letter, a space for the underscore, an empty text or a leading
    // blank is enough for a refusal. The message quotes the text as it was given.
    for (const char* refused : {"Done", "in progress", "", " done"}) {
        auto status = normalize_task_status(refused);
        ASSERT_FALSE(status) << refused;
        EXPECT_EQ(status.error().kind(), AppError::Kind::Invalid);
        EXPECT_EQ(status.error().payload_text(),
                  std::string("invalid task status '") + refused +
                      "': must be backlog, pending, in_progress, review, or done");
    }
}

TEST(TaskCursorTest, FullKeysAndBareOrdersAreReadAndAnythingElseRefused) {
    // Filled by position. The cursor needs only the order 7, the creation time and the id, and the
    // decoded key is compared with these three.
    const Task last{"abc", "PH", "n", "backlog", "", "[]", "", "[]", "2030-01-01T00:00:00.000Z", "u", 7, std::nullopt};
    const std::string cursor = encode_task_cursor(last);
    const auto key = decode_task_cursor(cursor);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->task_order, 7);
    EXPECT_EQ(key->created_at, "2030-01-01T00:00:00.000Z");
    EXPECT_EQ(key->id, "abc");

    const std::pair<const char*, std::int64_t> bare[] = {{"12", 12}, {"+3", 3}, {"-5", -5}};
    for (const auto& [text, order] : bare) {
        const auto read = decode_task_cursor(text);
        ASSERT_TRUE(read) << text;
        EXPECT_EQ(read->task_order, order) << text;
        // A bare order has no creation time, and this missing value is what tells it apart from a
        // full key.
        EXPECT_EQ(read->created_at, std::nullopt) << text;
    }
    // No page handed these out: refused, not read as the first page.
    for (const char* text : {"letters", "+", "", "+-1", "99999999999999999999", "1|2", "garbage-cursor"}) {
        // A sign needs digits after it, and only one sign is allowed, so "+" and "+-1" fail. The
        // twenty nines exceed the largest 64-bit integer, 9223372036854775807, and are refused
        // rather than cut down to fit.
        const auto read = decode_task_cursor(text);
        ASSERT_FALSE(read) << text;
        EXPECT_EQ(read.error().kind(), AppError::Kind::Invalid);
        EXPECT_EQ(read.error().payload_text(), "invalid cursor in `after`: not one this list handed out");
    }
}

TEST_F(TaskServiceTest, CreationPutsTasksLastWithTheirDefaults) {
    const Task first = create("a");
    EXPECT_EQ(first.task_order, 1);
    EXPECT_EQ(first.status, "backlog");
    EXPECT_EQ(first.constraints, "[]");
    EXPECT_EQ(first.context_dependencies, "[]");
    EXPECT_EQ(first.spec, "");
    EXPECT_EQ(first.assignee_user_id, std::nullopt);
    EXPECT_EQ(create("b").task_order, 2);
    // Moving the first task to 10 separates the highest order from the number of tasks. The next
    // task gets 11, so a new order is the highest in the phase plus one, not the count plus one.
    ASSERT_TRUE(service_.update(kHolder, first.id, TaskChanges{.task_order = 10}, kUser));
    EXPECT_EQ(create("c").task_order, 11);
    EXPECT_EQ(create("d", "PH2").task_order, 1) << "orders count per phase";

    // Older status names are translated at creation too, not only on updates.
    auto old_name = service_.create(kHolder, NewTask{"PH", "e", "complete"}, kUser);
    ASSERT_TRUE(old_name);
    EXPECT_EQ(old_name->status, "done");
    // Counts a, b, c, d and e. The update in between is an operation of another kind and is left
    // out by the filter.
    EXPECT_EQ(text("SELECT COUNT(*) FROM sync_op WHERE kind = 'create' AND entity = 'task'"), "5");
}

TEST_F(TaskServiceTest, AnAgentsTextsAreStoredRedactedAndTheDevelopersAsTyped) {
    const std::string key = std::string("sk_live_") + "Ab3Cd4Ef5Gh6Ij7Kl8";
    const sync::WriteActor agent{"agent", "mcp"};
    // The fields are filled by position, and empty braces leave the ones in between at their
    // defaults. The key stands in the name, the spec and the acceptance criteria, so each of these
    // texts has to be redacted by itself.
    auto by_agent = service_.create(kHolder, NewTask{"PH", "Pay " + key, {}, "charge " + key, {}, "uses " + key}, agent);
    ASSERT_TRUE(by_agent) << by_agent.error();
    EXPECT_EQ(by_agent->name, "Pay [REDACTED:stripe_key]");
    EXPECT_EQ(by_agent->spec, "charge [REDACTED:stripe_key]");
    EXPECT_EQ(by_agent->acceptance_criteria, "uses [REDACTED:stripe_key]");
    // An edit takes the same path as a creation: without this check, a secret could still enter
    // through an update.
    auto edited = service_.update(kHolder, by_agent->id, TaskChanges{.spec = "again " + key}, agent);
    ASSERT_TRUE(edited) << edited.error();
    EXPECT_EQ(edited->spec, "again [REDACTED:stripe_key]");
    // U+2067 is an invisible character that changes the text direction. It is refused outright
    // instead of being removed, and the message names the field.
    auto hidden = service_.update(kHolder, by_agent->id, TaskChanges{.acceptance_criteria = "a\u2067b"}, agent);
    ASSERT_FALSE(hidden);
    EXPECT_EQ(hidden.error().payload_text(), "acceptance_criteria contains a disallowed character U+2067");

    // The same key sent by the user is stored unchanged, so it is the actor that decides about
    // redaction.
    auto by_user = service_.create(kHolder, NewTask{"PH", "Pay", {}, "charge " + key}, kUser);
    ASSERT_TRUE(by_user);
    EXPECT_EQ(by_user->spec, "charge " + key);
}

TEST_F(TaskServiceTest, RefusedCreationsWriteNothing) {
    // The phase and the status are both invalid, so the error shows which is checked first.
    auto unknown_phase = service_.create(kHolder, NewTask{"nope", "a", "Bad"}, kUser);
    ASSERT_FALSE(unknown_phase);
    EXPECT_EQ(unknown_phase.error().payload_text(), "phase not found: nope") << "the phase is judged before the status";
    auto bad_status = service_.create(kHolder, NewTask{"PH", "a", "Done"}, kUser);
    ASSERT_FALSE(bad_status);
    EXPECT_EQ(bad_status.error().kind(), AppError::Kind::Invalid);
    // Covers both refusals: neither a task row nor a sync operation was written.
    EXPECT_EQ(text("SELECT COUNT(*) FROM task"), "0");
    EXPECT_EQ(text("SELECT COUNT(*) FROM sync_op"), "0");
}

TEST_F(TaskServiceTest, PagesListTasksSharingAnOrderAcrossBoundaries) {
    for (const char* name : {"a", "b", "c", "d", "e"}) create(name);
    // Equal orders and one shared creation time: only the id tells them apart.
    exec("UPDATE task SET task_order = 1, created_at = '2030-01-01T00:00:00.000Z' WHERE name IN ('b', 'c', 'd')");
    // A page of 500 holds all five tasks, so this walk crosses no boundary and gives the reference
    // order for the smaller pages.
    const auto all = walk(500);
    ASSERT_EQ(all.size(), 5u);
    // Sizes 1, 2 and 3 put the page breaks at different places within the tied tasks. A cursor
    // that ignored the id would skip or repeat some of them.
    for (std::uint32_t size : {1u, 2u, 3u}) {
        EXPECT_EQ(walk(size), all) << "page size " << size;
    }
    // The ids are generated, so the order of b, c and d cannot be written down in advance. Only
    // the set of names is compared.
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()), (std::set<std::string>{"a", "b", "c", "d", "e"}));

    // An old client's bare order starts after every task of that order.
    auto after_one = service_.list(kHolder, "PH", 10, std::string("1"));
    ASSERT_TRUE(after_one);
    // Task a had order 1 from the start, so four tasks share that order. Only e, with order 5,
    // comes after them.
    EXPECT_EQ(after_one->data.size(), 1u);
    EXPECT_EQ(after_one->data[0].name, "e");
    auto unreadable = service_.list(kHolder, "PH", 10, std::string("letters"));
    ASSERT_FALSE(unreadable) << "no page handed it out";
    EXPECT_EQ(unreadable.error().kind(), AppError::Kind::Invalid);

    // Five tasks fill a page of five exactly. The list must notice that nothing follows and hand
    // out no cursor to an empty page.
    auto exact = service_.list(kHolder, "PH", 5, std::nullopt);
    ASSERT_TRUE(exact);
    EXPECT_FALSE(exact->has_more);
    EXPECT_EQ(exact->next_cursor, std::nullopt);
    // Listing an unknown phase gives an empty page, while creating a task in one is an error.
    auto unknown = service_.list(kHolder, "nope", 5, std::nullopt);
    ASSERT_TRUE(unknown);
    EXPECT_TRUE(unknown->data.empty());
}

TEST_F(TaskServiceTest, UpdatesRecordOnlyWhatChanged) {
    const Task task = create("a");
    const std::string ops_before = text("SELECT COUNT(*) FROM sync_op");
    // Both fields are given, but with the values the task already has. The task comes back equal
    // in all its fields and no operation is recorded.
    auto same = service_.update(kHolder, task.id, TaskChanges{.name = "a", .status = "backlog"}, kUser);
    ASSERT_TRUE(same);
    EXPECT_EQ(*same, task);
    EXPECT_EQ(text("SELECT COUNT(*) FROM sync_op"), ops_before) << "nothing differed";

    auto assigned = service_.update(kHolder, task.id, TaskChanges{.assignee_user_id = std::optional<std::string>("u1")}, kUser);
    ASSERT_TRUE(assigned);
    EXPECT_EQ(assigned->assignee_user_id, "u1");
    // The assignee is an optional inside an optional: an empty outer one leaves the field alone,
    // an empty inner one clears it. A plain std::nullopt would make the outer one empty, so
    // std::in_place is needed to build a present outer value with nothing inside.
    auto cleared = service_.update(
        kHolder, task.id, TaskChanges{.assignee_user_id = std::optional<std::optional<std::string>>(std::in_place, std::nullopt)}, kUser);
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->assignee_user_id, std::nullopt);
    // Reads the latest operation, the one with the highest counter. Its patch holds just the
    // cleared field, with null standing for the removal.
    const auto patch = nlohmann::json::parse(text("SELECT payload FROM sync_op ORDER BY counter DESC LIMIT 1"))["patch"];
    EXPECT_EQ(patch, (nlohmann::json{{"assignee_user_id", nullptr}}));

    struct Refusal {
        std::string id;
        TaskChanges changes;
        std::string message;
    };
    // The first case has an unknown id and a bad status, and the id is reported. The others use
    // the existing task, so the status or the order alone causes the refusal. Zero is the first
    // order below the allowed range.
    const Refusal refusals[] = {
        {"nope", TaskChanges{.status = "bad"}, "task not found: nope"},
        {task.id, TaskChanges{.status = "Done"},
         "invalid task status 'Done': must be backlog, pending, in_progress, review, or done"},
        {task.id, TaskChanges{.task_order = 0}, "task_order must be >= 1"},
    };
    for (const auto& refusal : refusals) {
        auto refused = service_.update(kHolder, refusal.id, refusal.changes, kUser);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().payload_text(), refusal.message);
    }
}

TEST_F(TaskServiceTest, TheActiveTicketFollowsStatusChanges) {
    const Task task = create("a");
    const Task other = create("b");
    ASSERT_TRUE(service_.update(kHolder, task.id, TaskChanges{.status = "in_progress"}, kUser));
    EXPECT_EQ(text("SELECT active_task_id FROM project WHERE id = 'P'"), task.id);
    // Becoming active also leaves one history row, next to the pointer in the project.
    EXPECT_EQ(text("SELECT COUNT(*) FROM active_ticket_history WHERE project_id = 'P'"), "1");

    // A call for a related project moves the status but not the active ticket.
    ASSERT_TRUE(service_.update(kHolder, other.id, TaskChanges{.status = "in_progress"}, kUser, Activation::Suppressed));
    // Both tasks are now in progress, but the first is still the active one.
    EXPECT_EQ(text("SELECT active_task_id FROM project WHERE id = 'P'"), task.id);

    auto done = service_.update(kHolder, task.id, TaskChanges{.status = "complete"}, kUser);
    // The older name "complete" has the same effect as done: it clears the active ticket. The
    // other task is still in progress but does not take its place.
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, "done");
    EXPECT_EQ(text("SELECT active_task_id FROM project WHERE id = 'P'"), "-");

    // Made active again first, so that the removal has a pointer to clear.
    ASSERT_TRUE(service_.update(kHolder, task.id, TaskChanges{.status = "in_progress"}, kUser));
    ASSERT_TRUE(service_.remove(kHolder, task.id, kUser));
    EXPECT_EQ(text("SELECT active_task_id FROM project WHERE id = 'P'"), "-") << "deleting the active task clears it";
    // Removing a task twice is an error the second time, not a silent success.
    auto again = service_.remove(kHolder, task.id, kUser);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind(), AppError::Kind::NotFound);
}

TEST_F(TaskServiceTest, ReordersApplyWholeOrNotAtAll) {
    const Task a = create("a");
    const Task b = create("b");
    const Task elsewhere = create("x", "PH2");
    // Moves b to order 1, which a already has. A reorder sets just the orders it is given and does
    // not shift the other tasks to make room.
    ASSERT_TRUE(service_.reorder(kHolder, "PH", {{b.id, 1}}, kUser));
    const auto both_first = walk(1);
    EXPECT_EQ(both_first, (std::vector<std::string>{"a", "b"})) << "equal orders list oldest first";
    EXPECT_EQ(text("SELECT task_order FROM task WHERE id = '" + b.id + "'"), "1");

    const std::string ops_before = text("SELECT COUNT(*) FROM sync_op");
    // The entry for a is valid, but the second task lies in phase PH2. The order 5 for a must be
    // undone together with its operation, which the two checks below confirm.
    auto foreign = service_.reorder(kHolder, "PH", {{a.id, 5}, {elsewhere.id, 6}}, kUser);
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error().kind(), AppError::Kind::NotFound);
    EXPECT_EQ(text("SELECT task_order FROM task WHERE id = '" + a.id + "'"), "1") << "the earlier entry was undone";
    EXPECT_EQ(text("SELECT COUNT(*) FROM sync_op"), ops_before);

    // The bad order comes second again, so a valid entry ahead of it does not save the call.
    auto low = service_.reorder(kHolder, "PH", {{a.id, 2}, {b.id, 0}}, kUser);
    ASSERT_FALSE(low);
    EXPECT_EQ(low.error().payload_text(), "task_order must be >= 1");
    // The list is empty, yet the call fails: the phase is checked even when there is nothing to
    // move.
    auto unknown = service_.reorder(kHolder, "nope", {}, kUser);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().payload_text(), "phase not found: nope");

    ASSERT_TRUE(service_.reorder(kHolder, "PH", {}, kUser)) << "an empty reorder is still a write";
    // The refused reorders left the count where it was, so the one extra operation comes from the
    // empty reorder.
    EXPECT_EQ(text("SELECT COUNT(*) FROM sync_op"), std::to_string(std::stoi(ops_before) + 1));
}

TEST_F(TaskServiceTest, ProjectLookupsKeepToTheirProject) {
    const Task task = create("a");
    // The result has two layers: the outer one tells whether the lookup worked, the inner one
    // whether the task is in that project. For Q the lookup succeeds and finds nothing, so a task
    // of another project is no error here.
    auto own = service_.find_in_project(kHolder, "P", task.id);
    ASSERT_TRUE(own);
    EXPECT_TRUE(own->has_value());
    auto other = service_.find_in_project(kHolder, "Q", task.id);
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->has_value());
}

}  // namespace
}  // namespace kestrune::services::tasks
