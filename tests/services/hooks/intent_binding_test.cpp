// Which open work intent binds a hook event: any without a folder; with one, only an intent
// declared in that folder or below it, once any intent names its folder.
#include <gtest/gtest.h>

#include "db/lock_guard.hpp"
#include "hook_intake_fixture.hpp"
#include "services/hooks/recorder_seams.hpp"

namespace kestrune::services::hooks {
namespace {

using IntentBindingTest = testing::HookIntakeTest;

TEST_F(IntentBindingTest, FolderRulesAndOpenWindow) {
    run("INSERT INTO task (id, phase_id, name) VALUES ('t2', 'ph1', 'Other'), ('t3', 'ph1', 'Third');");
    const std::string app = root() + "/app";
    struct Case {
        std::string intents;  // VALUES rows: id, task, declared_at, closed_at, cwd
        std::optional<std::string> folder;
        std::optional<std::string> ticket;
    };
    const std::string open = "'2026-01-01T00:00:00.000Z', NULL";
    const Case cases[] = {
        {"('i1', 't1', " + open + ", NULL)", std::nullopt, "t1"},
        {"('i1', 't1', " + open + ", NULL)", app, "t1"},
        // Newest first; a closed or future intent is not open.
        {"('i1', 't1', " + open + ", NULL), ('i2', 't2', '2026-01-02T00:00:00.000Z', NULL, NULL)", std::nullopt, "t2"},
        {"('i1', 't1', '2026-01-01T00:00:00.000Z', '2026-01-02T00:00:00.000Z', NULL)", std::nullopt, std::nullopt},
        {"('i1', 't1', '2027-01-01T00:00:00.000Z', NULL, NULL)", std::nullopt, std::nullopt},
        // Declared below the event's folder, in it, beside it with a longer name.
        {"('i1', 't1', " + open + ", '" + app + "/src')", app, "t1"},
        {"('i1', 't1', " + open + ", '" + app + "')", app, "t1"},
        {"('i1', 't1', " + open + ", '" + app + "lication')", app, std::nullopt},
        // Once an intent names its folder, one without never binds.
        {"('i1', 't1', " + open + ", '" + root() + "/other'), ('i2', 't2', '2026-01-02T00:00:00.000Z', NULL, NULL)",
         app, std::nullopt},
    };
    for (const auto& c : cases) {
        run("DELETE FROM work_intent; INSERT INTO work_intent (id, task_id, declared_at, closed_at, cwd, project_id, "
            "session_id, intent_text, source) SELECT column1, column2, column3, column4, column5, 'p1', 's1', 'x', "
            "'declare_intent' FROM (VALUES " + c.intents + ");");
        auto held = db::db_lock_guard(*db_, "test::bind");
        std::optional<std::string_view> folder;
        if (c.folder) folder = *c.folder;
        auto ticket = open_intent_ticket(*held.guard, "p1", "s1", "2026-06-01T00:00:00.000Z", folder);
        ASSERT_TRUE(ticket) << ticket.error().to_string();
        EXPECT_EQ(*ticket, c.ticket) << c.intents;
    }
}

}  // namespace
}  // namespace kestrune::services::hooks
