// The rows that hang from a task, read under the lock: the task is looked up first, so an unknown
// task, or in a project's scope a task of another project, is NotFound and never an empty list;
// and the task -> project lookup that the writes of those rows start from.
#include "db/task_rows.hpp"

#include <gtest/gtest.h>

#include "db/queries/task_comments.hpp"
#include "db/queries/tasks.hpp"
#include "support/main_db.hpp"

namespace kestrune::db {
namespace {

// Checks the task-scoped row readers and the task-to-project lookup against one small seeded
// database behind a DbMutex. The fixture seeds under the lock and lets it go before the test body
// runs, since the calls under test are handed the mutex or lock it in the loop. Results are
// flattened into strings, so one table of cases can hold both rows and errors.
constexpr const char* kHolder = "test::task_rows";

class TaskRowsTest : public ::testing::Test {
protected:
    TaskRowsTest() : db_(std::make_shared<DbMutex>(kestrune::testing::migrated_main_db(folder_ / "kestrune.db"))) {
        auto held = db_lock_guard(*db_, "test::seed");
        // Parents go in before the rows that point at them. P owns T and E through phase PH, and Q
        // owns U through QH. E has no comments, which sets a known task with an empty list apart
        // from an unknown task.
        auto seeded = held.guard->execute_batch(
            "INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', 'g'), ('Q', 'Q', 'g');"
            "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'P', 'one', 1), ('QH', 'Q', 'q', 1);"
            "INSERT INTO task (id, phase_id, name) VALUES ('T', 'PH', 'task'), ('U', 'QH', 'other'), "
            "('E', 'PH', 'empty');"
            "INSERT INTO task_comment (id, task_id, author_kind, author_detail, body) VALUES "
            "('c1', 'T', 'human', 'dev', 'one'), ('c2', 'U', 'agent', 'a', 'two');");
        if (!seeded) ADD_FAILURE() << seeded.error();
    }

    kestrune::testing::TempFolder folder_{"task-rows"};
    std::shared_ptr<DbMutex> db_;
};

// "ok:<ids>" for rows, else "<kind>:<text>".
template <typename Rows>
std::string outcome(const Result<Rows>& listed) {
    if (!listed) return std::string(listed.error().kind() == AppError::Kind::NotFound ? "not_found:" : "other:") +
                        listed.error().payload_text();
    // Each id is followed by a comma, so one comment gives "ok:c1," and a known task without
    // comments gives just "ok:".
    std::string ids = "ok:";
    for (const auto& row : *listed) ids += row.id + ",";
    return ids;
}

TEST_F(TaskRowsTest, ATasksRowsAreReadOnlyOnceTheTaskIsKnownInItsScope) {
    const struct {
        std::optional<std::string> project;  // none: unscoped
        std::string task;
        std::string expected;
    } cases[] = {
        {std::nullopt, "T", "ok:c1,"},
        {std::nullopt, "U", "ok:c2,"},
        {std::nullopt, "E", "ok:"},
        {std::nullopt, "nope", "not_found:task not found: nope"},
        {"P", "T", "ok:c1,"},
        {"P", "E", "ok:"},
        {"P", "U", "not_found:task U not found"},  // another project's task is as unknown
        {"P", "nope", "not_found:task nope not found"},
        {"Q", "U", "ok:c2,"},
    };
    for (const auto& c : cases) {
        const std::string label = c.project.value_or("-") + "/" + c.task;
        const auto listed = c.project ? list_project_task_rows(db_, kHolder, *c.project, c.task,
                                                               queries::list_comments_for_task)
                                      : list_task_rows(db_, kHolder, c.task, queries::list_comments_for_task);
        EXPECT_EQ(outcome(listed), c.expected) << label;
        // require_project_task needs a project, so the unscoped cases end here.
        if (!c.project) continue;
        const auto required = require_project_task(db_, kHolder, *c.project, c.task);
        // The check must agree with the listing about which tasks exist: P/E passes although its
        // list is empty, while P/U fails although U exists under Q.
        EXPECT_EQ(required.has_value(), c.expected.starts_with("ok:")) << label;
    }
}

TEST_F(TaskRowsTest, ATasksProjectIsThatOfItsPhase) {
    const struct {
        std::string task;
        std::string expected;
    } cases[] = {
        {"T", "P"},
        {"U", "Q"},
        {"nope", "not_found:task not found: nope"},
    };
    for (const auto& c : cases) {
        // Held for one turn of the loop only, so the lock is free again before the next case takes
        // it.
        auto held = lock_db(db_, kHolder);
        ASSERT_TRUE(held) << held.error();
        const auto project = queries::task_project_id(**held, c.task);
        const std::string got = project ? *project
                                        : (project.error().kind() == AppError::Kind::NotFound ? "not_found:" : "other:") +
                                              project.error().payload_text();
        EXPECT_EQ(got, c.expected) << c.task;
    }
}

}  // namespace
}  // namespace kestrune::db
