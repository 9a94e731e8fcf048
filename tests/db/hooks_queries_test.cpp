// The hook table's reads and direct writes: the row as read, the orders of the three lists, pages
// that never lose hooks sharing one creation time, and the stored install targets.
#include "db/queries/hooks.hpp"

#include <gtest/gtest.h>

#include "support/main_db.hpp"

namespace kestrune::db::queries {
namespace {

// Each test gets a freshly migrated database with projects P and Q, because a hook row has to name
// an existing project. The set-up goes through exec, since ASSERT macros return from the function
// and cannot stand directly in a constructor.
class HookQueriesTest : public ::testing::Test {
protected:
    HookQueriesTest() : connection_(kestrune::testing::migrated_main_db(folder_ / "kestrune.db")) {
        exec("INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', 'g'), ('Q', 'Q', 'g')");
    }

    void exec(std::string_view sql) {
        auto done = connection_.execute_batch(sql);
        ASSERT_TRUE(done) << done.error() << "\n" << sql;
    }

    // A hook of project P with the given id, creation time, priority and activity.
    void hook(std::string_view id, std::string_view created_at, int priority = 0, bool active = true,
              std::string_view project = "P") {
        // The id doubles as the name, and every hook made here listens to 'stop', so tests differ
        // only in the columns they pass.
        auto done = connection_.execute(
            "INSERT INTO hook (id, project_id, name, trigger_event, action, priority, active, created_at) "
            "VALUES (?1, ?2, ?1, 'stop', 'echo', ?3, ?4, ?5)",
            id, project, priority, active, created_at);
        ASSERT_TRUE(done) << done.error();
    }

    // Reduces a list result to its ids so that a test can compare order and membership in one
    // line. It returns a value, which rules out ASSERT; a failed read is reported through EXPECT
    // and gives an empty list.
    static std::vector<std::string> ids(const Result<std::vector<Hook>>& hooks) {
        EXPECT_TRUE(hooks) << hooks.error();
        std::vector<std::string> out;
        if (hooks) {
            for (const auto& h : *hooks) out.push_back(h.id);
        }
        return out;
    }

    // Declared before the connection because the database path comes from it. Members are
    // destroyed in reverse order, so the connection closes before the folder goes.
    kestrune::testing::TempFolder folder_{"hook-queries"};
    Connection connection_;
};

TEST_F(HookQueriesTest, ReadsEveryColumnOfTheRow) {
    // The first row takes unusual values throughout, such as a negative priority, an inactive flag
    // and a repeated target, so a swapped or defaulted column shows up. The second covers a NULL
    // filter and an empty target list.
    exec("INSERT INTO hook (id, project_id, name, trigger_event, tool_filter, action, drift_threshold, fail_mode, "
         "priority, active, system_origin, install_targets, created_at) VALUES "
         "('h1', 'P', 'lint', 'pre_tool_use', 'Bash', 'npm run lint', 'high', 'closed', -3, 0, 1, "
         "'[\"codex\",\"cursor\",\"codex\"]', '2030-01-01T00:00:00.000Z'), "
         "('h2', 'P', 'plain', 'stop', NULL, 'echo', 'medium', 'open', 0, 1, 0, '[]', '2030-01-01T00:00:00.001Z')");
    auto first = get_hook(connection_, "h1");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, (Hook{"h1", "P", "lint", "pre_tool_use", "Bash", "npm run lint", "high", "closed", -3, false, true,
                            {"codex", "cursor", "codex"}, "2030-01-01T00:00:00.000Z"}));
    auto second = get_hook(connection_, "h2");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->tool_filter, std::nullopt);
    EXPECT_TRUE(second->install_targets.empty());
    EXPECT_TRUE(second->active);

    auto missing = get_hook(connection_, "nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "hook not found: nope");
    EXPECT_EQ(missing.error().kind(), AppError::Kind::NotFound);
}

TEST_F(HookQueriesTest, ListsKeepTheirOrders) {
    hook("old-low", "2030-01-01T00:00:00.000Z", 1);
    hook("new-high", "2030-01-02T00:00:00.000Z", 5);
    hook("older-low", "2029-12-31T00:00:00.000Z", 1, false);
    // With priority 9 this hook would lead the lists of P if the project filter were missing.
    hook("other", "2030-01-01T00:00:00.000Z", 9, true, "Q");
    // Highest priority first, then oldest first among equals: new-high has 5, and of the two with
    // priority 1, older-low dates from 2029 and old-low from 2030.
    EXPECT_EQ(ids(list_project_hooks(connection_, "P")), (std::vector<std::string>{"new-high", "older-low", "old-low"}));
    EXPECT_EQ(ids(active_hooks_for_trigger(connection_, "P", "stop")), (std::vector<std::string>{"new-high", "old-low"}))
        << "inactive hooks are left out";
    EXPECT_TRUE(ids(active_hooks_for_trigger(connection_, "P", "Stop")).empty()) << "events compare exactly";
    // Pages ignore priority and include inactive hooks. A page size of 2 returns three rows, and
    // the extra one tells the caller that another page follows.
    EXPECT_EQ(ids(page_project_hooks(connection_, "P", 2, std::nullopt)),
              (std::vector<std::string>{"new-high", "old-low", "older-low"}))
        << "newest first, one more than asked";
}

// Pages resume after the last hook by time and id, so a burst in one millisecond is listed whole.
TEST_F(HookQueriesTest, PagesWalkThroughHooksSharingOneCreationTime) {
    const std::string same = "2030-01-01T00:00:00.000Z";
    // The ids are inserted out of order, so neither insertion order nor its reverse can pass for
    // the expected order by id.
    for (const char* id : {"a", "c", "b", "d"}) hook(id, same);
    hook("newest", "2030-01-01T00:00:00.001Z");
    hook("oldest", "2029-01-01T00:00:00.000Z");

    std::vector<std::string> walked;
    std::optional<HookPageKey> after;
    // Six hooks need six rounds. The limit of ten ends the loop if the page key ever fails to move
    // forward.
    for (int page = 0; page < 10; ++page) {
        // Asking for one hook yields up to two rows. The first is the page itself and the second
        // only shows that more follow, so a single row marks the last page.
        auto rows = page_project_hooks(connection_, "P", 1, after);
        ASSERT_TRUE(rows) << rows.error();
        ASSERT_FALSE(rows->empty());
        walked.push_back(rows->front().id);
        if (rows->size() == 1) break;
        // The key is built from the row that was shown, not from the extra one, which would
        // otherwise be skipped. It needs the id as well as the time: after "d", a key of time
        // alone would either pass over c, b and a or return "d" again.
        after = HookPageKey{rows->front().created_at, rows->front().id};
    }
    EXPECT_EQ(walked, (std::vector<std::string>{"newest", "d", "c", "b", "a", "oldest"}));
}

TEST_F(HookQueriesTest, InstallTargetsAreStoredAsGivenAndReadStrictly) {
    hook("h", "2030-01-01T00:00:00.000Z");
    struct Case {
        std::vector<std::string> targets;
        const char* stored;
    };
    const Case cases[] = {
        {{}, "[]"},
        {{"cursor", "cursor"}, R"(["cursor","cursor"])"},
        {{"say \"hi\""}, R"(["say \"hi\""])"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(set_hook_install_targets(connection_, "h", c.targets));
        // The test adds a single hook, so the query needs no WHERE. Reading the raw column checks
        // the stored JSON itself: repeats are kept and quotes are escaped.
        EXPECT_EQ(std::get<std::string>(**connection_.query_value("SELECT install_targets FROM hook")), c.stored);
        EXPECT_EQ(get_hook(connection_, "h")->install_targets, c.targets);
    }
    // An unknown id is an error and not an update that quietly touches no row.
    auto missing = set_hook_install_targets(connection_, "nope", {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "hook not found: nope");

    // A stored text that is not an array of strings makes the row unreadable, in every read.
    for (const char* bad : {"{}", "x", "[1]"}) {
        SCOPED_TRACE(bad);
        // Raw SQL is needed here, since set_hook_install_targets takes strings and writes an array
        // of them. The three texts are an object, something that is not JSON, and an array holding
        // a number.
        ASSERT_TRUE(connection_.execute("UPDATE hook SET install_targets = ?1", bad));
        auto read = get_hook(connection_, "h");
        ASSERT_FALSE(read);
        EXPECT_NE(read.error().database(), nullptr);
        // One unreadable row fails the whole list; it is not skipped or returned with empty
        // targets.
        EXPECT_FALSE(list_project_hooks(connection_, "P"));
        EXPECT_FALSE(page_project_hooks(connection_, "P", 10, std::nullopt));
    }
}

TEST_F(HookQueriesTest, SeedInsertFillsTheDefaultsOrFailsWhole) {
    // Only project, name, event and action are given. The checks below pin what the remaining
    // columns become.
    auto seeded = insert_seed_hook(connection_, NewHook{"P", "imported", "pre_tool_use", "node check.js"});
    ASSERT_TRUE(seeded) << seeded.error();
    EXPECT_EQ(seeded->id.size(), 32u);
    EXPECT_EQ(seeded->priority, 0);
    EXPECT_TRUE(seeded->active);
    EXPECT_EQ(seeded->tool_filter, std::nullopt);
    EXPECT_EQ(seeded->drift_threshold, "medium");
    EXPECT_EQ(seeded->fail_mode, "open");
    EXPECT_FALSE(seeded->system_origin);
    EXPECT_TRUE(seeded->install_targets.empty());
    EXPECT_TRUE(seeded->created_at.ends_with("Z"));

    NewHook bad_setting{"P", "x", "stop", "a"};
    // Starts from a valid hook and spoils one field, so the refusal can only come from the fail
    // mode. The next insert is refused for naming a project that does not exist.
    bad_setting.fail_mode = "sometimes";
    EXPECT_FALSE(insert_seed_hook(connection_, bad_setting));
    EXPECT_FALSE(insert_seed_hook(connection_, NewHook{"nobody", "x", "stop", "a"}));
    // The list for P still holds just the first hook, so the refused fail mode left no row behind.
    EXPECT_EQ(ids(list_project_hooks(connection_, "P")), (std::vector<std::string>{seeded->id}));
}

}  // namespace
}  // namespace kestrune::db::queries
