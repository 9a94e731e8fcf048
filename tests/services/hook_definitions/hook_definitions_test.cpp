// Hook definitions as the page changes them: the created record and its operation, updates that
// record only what changed (install targets never), requests that fail whole, and pages that walk
// through hooks made in the same millisecond.
#include "services/hook_definitions/hook_definitions.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/lock_guard.hpp"
#include "db/schema/version_schema.hpp"
#include "support/main_db.hpp"
#include "sync/entity_events.hpp"

namespace kestrune::services::hook_definitions {
namespace {

const sync::WriteActor kUser{"user", ""};
constexpr const char* kHolder = "test::hooks";

class HookDefinitionsTest : public ::testing::Test {
protected:
    HookDefinitionsTest()
        : db_(std::make_shared<db::DbMutex>(kestrune::testing::migrated_main_db(folder_ / "kestrune.db"))),
          version_(open_version_db()),
          road_(std::make_shared<const sync::LocalWriteRoad>(std::make_shared<sync::EntityEvents>(), &version_,
                                                             folder_.path())),
          service_(db_, road_) {
        exec("INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', 'g')");
    }

    void exec(std::string_view sql) {
        auto held = db::db_lock_guard(*db_, "test::exec");
        auto done = held.guard->execute_batch(sql);
        ASSERT_TRUE(done) << done.error() << "\n" << sql;
    }
    // The first column of the first row as text ("" when none or NULL).
    std::string text(std::string_view sql) {
        auto held = db::db_lock_guard(*db_, "test::text");
        auto value = held.guard->query_value(sql);
        EXPECT_TRUE(value) << value.error();
        if (!value || !*value) return {};
        if (auto* t = std::get_if<std::string>(&**value)) return *t;
        if (auto* i = std::get_if<std::int64_t>(&**value)) return std::to_string(*i);
        return {};
    }
    std::string ops() { return text("SELECT group_concat(kind, ',') FROM (SELECT kind FROM sync_op ORDER BY counter)"); }

    Hook create(std::string name = "n") {
        auto created = service_.create(kHolder, NewHook{"P", std::move(name), "stop", "echo hi"}, kUser);
        EXPECT_TRUE(created) << created.error();
        return created ? *created : Hook{};
    }

    kestrune::testing::TempFolder folder_{"hook-definitions"};
    std::shared_ptr<db::DbMutex> db_;
    sync::LocalWriteRoad::VersionDb version_;
    std::shared_ptr<const sync::LocalWriteRoad> road_;
    HookDefinitionService service_;

private:
    std::unique_ptr<db::Connection> open_version_db() {
        auto conn = db::Connection::open(folder_ / "kestrune.version.db");
        if (!conn || !db::schema::migrate_version_db(*conn)) throw std::runtime_error("version db");
        return std::make_unique<db::Connection>(std::move(*conn));
    }
};

TEST_F(HookDefinitionsTest, CreateFillsTheDefaultsAndRecordsTheRow) {
    const Hook hook = create();
    EXPECT_EQ(hook.id.size(), 32u);
    EXPECT_EQ(hook.project_id, "P");
    EXPECT_EQ(hook.tool_filter, std::nullopt);
    EXPECT_EQ(hook.drift_threshold, "medium");
    EXPECT_EQ(hook.fail_mode, "open");
    EXPECT_EQ(hook.priority, 0);
    EXPECT_TRUE(hook.active);
    EXPECT_FALSE(hook.system_origin);
    EXPECT_TRUE(hook.install_targets.empty());

    const auto payload = nlohmann::json::parse(text("SELECT payload FROM sync_op"));
    const auto row = payload.at("row");
    EXPECT_EQ(row.size(), 11u) << "the ten members and the creation time";
    EXPECT_EQ(row.at("created_at"), hook.created_at);
    EXPECT_EQ(row.at("active"), true);
    EXPECT_EQ(row.at("tool_filter"), nullptr);
    EXPECT_FALSE(row.contains("install_targets"));
    EXPECT_EQ(text("SELECT kind || ' ' || (seq IS NULL) FROM sync_op"), "create 1");
}

TEST_F(HookDefinitionsTest, RefusedCreatesWriteNothingAndTakeNoCounter) {
    struct Case {
        const char* name;
        NewHook hook;
        const char* error;
        AppError::Kind kind;
    };
    NewHook bad_threshold{"P", "n", "stop", "a"};
    bad_threshold.drift_threshold = "extreme";
    NewHook bad_filter{"P", "n", "stop", "a"};
    bad_filter.tool_filter = "Bash\r";
    const Case cases[] = {
        {"empty name before the event", NewHook{"P", "", "nope", "a"}, "name must not be empty", AppError::Kind::Invalid},
        {"unknown event", NewHook{"P", "n", "Stop", "a"}, "unknown trigger_event 'Stop'", AppError::Kind::Invalid},
        {"line feed in the action", NewHook{"P", "n", "stop", "echo hi\n"},
         "action contains control character (U+000A) at byte 7; only tab is allowed", AppError::Kind::Invalid},
        {"carriage return in the filter", bad_filter, "tool_filter contains control character (U+000D) at byte 4",
         AppError::Kind::Invalid},
        {"setting outside its set", bad_threshold, "unknown drift_threshold 'extreme'", AppError::Kind::Invalid},
        {"unknown project", NewHook{"nobody", "n", "stop", "a"}, "project not found: nobody", AppError::Kind::NotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto refused = service_.create(kHolder, c.hook, kUser);
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().to_string().starts_with(c.error)) << refused.error();
        EXPECT_EQ(refused.error().kind(), c.kind);
    }
    EXPECT_EQ(text("SELECT COUNT(*) FROM hook"), "0");
    EXPECT_EQ(text("SELECT COUNT(*) FROM device"), "0") << "no counter was taken";
}

TEST_F(HookDefinitionsTest, UpdatesRecordOnlyWhatChanged) {
    const Hook hook = create();
    struct Case {
        const char* name;
        HookChanges changes;
        const char* ops_after;
    };
    HookChanges same_name;
    same_name.name = "n";
    HookChanges targets_only;
    targets_only.install_targets = std::vector<std::string>{"codex", "codex"};
    HookChanges rename_and_targets;
    rename_and_targets.name = "m";
    rename_and_targets.active = false;
    rename_and_targets.install_targets = std::vector<std::string>{"cursor"};
    const Case cases[] = {
        {"an empty request", HookChanges{}, "create"},
        {"the stored name again", same_name, "create"},
        {"install targets alone", targets_only, "create"},
        {"a rename beside new targets", rename_and_targets, "create,update"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto updated = service_.update(kHolder, hook.id, c.changes, kUser);
        ASSERT_TRUE(updated) << updated.error();
        EXPECT_EQ(ops(), c.ops_after);
        if (c.changes.install_targets) {
            EXPECT_EQ(updated->install_targets, *c.changes.install_targets);
        }
    }
    const auto update = nlohmann::json::parse(text("SELECT payload FROM sync_op WHERE kind = 'update'"));
    EXPECT_EQ(update.at("patch"), (nlohmann::json{{"active", false}, {"name", "m"}}));
    EXPECT_EQ(update.at("base").at("active"), true);
    auto stored = service_.update(kHolder, hook.id, HookChanges{}, kUser);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->name, "m");
    EXPECT_FALSE(stored->active);
    EXPECT_EQ(stored->install_targets, (std::vector<std::string>{"cursor"}));
}

// A request that fails after its checks (here the database refuses the new name) leaves the row,
// its install targets and the operation log as they were.
TEST_F(HookDefinitionsTest, AFailingUpdateChangesNothing) {
    const Hook hook = create();
    exec("CREATE TRIGGER refuse_boom BEFORE UPDATE OF name ON hook WHEN NEW.name = 'boom' "
         "BEGIN SELECT RAISE(ABORT, 'boom refused'); END");
    HookChanges changes;
    changes.name = "boom";
    changes.install_targets = std::vector<std::string>{"codex"};
    auto failed = service_.update(kHolder, hook.id, changes, kUser);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().to_string().find("boom refused"), std::string::npos) << failed.error();
    EXPECT_EQ(text("SELECT name || ' ' || install_targets FROM hook"), "n []");
    EXPECT_EQ(ops(), "create");

    HookChanges bad_target;
    bad_target.name = "fine";
    bad_target.install_targets = std::vector<std::string>{"codex", "Codex"};
    auto refused = service_.update(kHolder, hook.id, bad_target, kUser);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "invalid install_targets entry: Codex");
    EXPECT_EQ(text("SELECT name FROM hook"), "n");
}

TEST_F(HookDefinitionsTest, DeleteRemovesTheRowAndUnknownIdsAreNotFound) {
    const Hook hook = create();
    ASSERT_TRUE(service_.remove(kHolder, hook.id, kUser));
    EXPECT_EQ(text("SELECT COUNT(*) FROM hook"), "0");
    EXPECT_EQ(ops(), "create,delete");
    auto listed = service_.list(kHolder, "P", 100, std::nullopt);
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->data.empty());

    auto gone = service_.remove(kHolder, hook.id, kUser);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().to_string(), "hook not found: " + hook.id);
    auto missing = service_.update(kHolder, "nope", HookChanges{}, kUser);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "hook not found: nope");
    EXPECT_EQ(missing.error().kind(), AppError::Kind::NotFound);
}

TEST_F(HookDefinitionsTest, PagesListEveryHookOfABurstOnce) {
    for (int i = 0; i < 5; ++i) create("h" + std::to_string(i));
    exec("UPDATE hook SET created_at = '2030-01-01T00:00:00.000Z'");

    std::vector<std::string> seen;
    std::optional<std::string> after;
    for (int pages = 0; pages < 10; ++pages) {
        auto page = service_.list(kHolder, "P", 2, after);
        ASSERT_TRUE(page) << page.error();
        for (const auto& hook : page->data) seen.push_back(hook.name);
        EXPECT_EQ(page->has_more, page->next_cursor.has_value());
        if (!page->has_more) break;
        after = page->next_cursor;
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"h0", "h1", "h2", "h3", "h4"}));

    auto exact = service_.list(kHolder, "P", 5, std::nullopt);
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->data.size(), 5u);
    EXPECT_FALSE(exact->has_more) << "a page exactly full has nothing after it";

    for (const char* bad : {"2030-01-01T00:00:00.000Z", "zz", "5b5d"}) {
        auto refused = service_.list(kHolder, "P", 2, std::string(bad));
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error().kind(), AppError::Kind::Invalid);
    }
}

}  // namespace
}  // namespace kestrune::services::hook_definitions
