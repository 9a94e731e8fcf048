// Project roots: resolution order, linking a folder, reachability and its once-per-run notice.
#include "services/monitor/project_root.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "db/databases.hpp"
#include "db/lock_guard.hpp"
#include "logging/log.hpp"
#include "support/main_db.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::monitor {
namespace {

namespace fs = std::filesystem;

// Resolves, links and checks project folders against two databases: a migrated main database and a
// registry opened in a temporary folder. The set-up seeds projects that are known to one database,
// to both or to neither with a path, and the tests pick them by id. Linking changes what later
// resolution returns, so the tests link first and then read back through the resolver, through
// plain SQL or through the remembered root.
class ProjectRootTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto conn = db::open_registry_db(folder_ / "registry.db");
        // Without a connection the set-up has to stop here, because the next statement takes the
        // value out of the result.
        ASSERT_TRUE(conn.has_value()) << conn.error().to_string();
        registry_ = std::make_shared<core::PoisonMutex<std::unique_ptr<db::Connection>>>(
            std::make_unique<db::Connection>(std::move(*conn)));
        // Project 'both' gets a different path in each database, so the answer shows which one was
        // used. For 'two' the newer connection is inserted first, so that insertion order and date
        // order disagree. Project 'none' has a sync_state row but no path.
        main_sql("INSERT INTO project (id, name, goal_statement) VALUES ('main-only', 'M', 'g'), ('both', 'B', 'g'), "
                 "('none', 'N', 'g'), ('two', 'T', 'g');"
                 "INSERT INTO repo_connection (project_id, path, created_at) VALUES ('main-only', '/from/main', "
                 "'2024-01-01T00:00:00.000Z'), ('both', '/both/main', '2024-01-01T00:00:00.000Z'), "
                 "('two', '/newer', '2024-02-01T00:00:00.000Z'), ('two', '/older', '2024-01-01T00:00:00.000Z');"
                 "INSERT INTO sync_state (project_id, cloud_project_id, org_id) VALUES ('none', 'c', 'o');");
        // The account goes in first because the registry rows refer to it. 'reg-only' has no row
        // in the main database's project table.
        registry_sql("INSERT INTO account (id, email) VALUES ('acc', '');"
                     "INSERT INTO project_registry (id, name, path, account_id) VALUES "
                     "('both', 'B', '/both/registry', 'acc'), ('reg-only', 'R', '/from/registry', 'acc');");
    }

    // A failed ASSERT leaves this helper but not its caller, so a test goes on after a bad
    // statement and is marked as failed.
    void main_sql(const std::string& sql) {
        auto held = db::lock_db(*main_, "test");
        ASSERT_TRUE(held.has_value());
        ASSERT_TRUE((*held)->execute_batch(sql).has_value());
    }
    void registry_sql(const std::string& sql) { ASSERT_TRUE((*registry_->lock())->get()->execute_batch(sql).has_value()); }
    // A failed query and a missing value both give nullopt. Anything other than text makes
    // std::get throw, so a query for a number has to turn it into text, as the one with count(*)
    // does below.
    std::optional<std::string> main_text(const std::string& sql) {
        auto held = db::lock_db(*main_, "test");
        auto value = (*held)->query_value(sql);
        if (!value || !*value) return std::nullopt;
        return std::get<std::string>(**value);
    }

    // Members are destroyed in reverse order, so the fixture lets go of the registry before the
    // folder that holds its file.
    testing::TempFolder folder_{"roots"};
    std::shared_ptr<db::DbMutex> main_ = testing::shared_migrated_main_db();
    RegistryHandle registry_;
};

TEST_F(ProjectRootTest, RepositoryConnectionFirstThenRegistryThenNone) {
    struct Case {
        const char* id;
        bool with_registry;
        std::optional<fs::path> root;
    };
    // 'both' shows that the repository connection wins over the registry, and 'two' that the
    // oldest created_at wins. Having no folder is a success with an empty value and not an error,
    // also when 'reg-only' is asked for without a registry.
    const Case cases[] = {
        {"main-only", true, "/from/main"}, {"both", true, "/both/main"}, {"reg-only", true, "/from/registry"},
        {"two", true, "/older"},          {"none", true, std::nullopt}, {"reg-only", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto root = resolve_project_root(*main_, c.with_registry ? registry_ : nullptr, c.id);
        ASSERT_TRUE(root.has_value()) << root.error().to_string();
        EXPECT_EQ(*root, c.root);
    }
}

TEST_F(ProjectRootTest, LinkingAFolderWritesExactlyOneDatabase) {
    auto& registry = **registry_->lock();
    ASSERT_TRUE(link_folder(*main_, *registry, "reg-only", "/new/reg").has_value());
    EXPECT_EQ(*resolve_project_root(*main_, registry_, "reg-only"), fs::path("/new/reg"));
    // The project lives in the registry, so the new path must not appear in the main database as
    // well.
    EXPECT_EQ(main_text("SELECT path FROM repo_connection WHERE project_id = 'reg-only'"), std::nullopt);
    EXPECT_EQ(remembered_project_root("reg-only"), fs::path("/new/reg"));

    // In the main database the path goes to both repo_connection and sync_state. The backslashes
    // are ordinary characters of the name and must come back unchanged.
    ASSERT_TRUE(link_folder(*main_, *registry, "none", "/new/main\\with\\backslash").has_value());
    EXPECT_EQ(main_text("SELECT path FROM repo_connection WHERE project_id = 'none'"), "/new/main\\with\\backslash");
    EXPECT_EQ(main_text("SELECT local_path FROM sync_state WHERE project_id = 'none'"), "/new/main\\with\\backslash");
    ASSERT_TRUE(link_folder(*main_, *registry, "none", "/moved").has_value());
    // Linking again replaces the connection: "1:/moved" is one row with the new path, where an
    // added row would give a count of 2.
    EXPECT_EQ(main_text("SELECT count(*) || ':' || path FROM repo_connection WHERE project_id = 'none'"), "1:/moved");

    auto missing = link_folder(*main_, *registry, "ghost", "/x");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().to_string(), "project not found: ghost");
    // A refused link must not leave a remembered root behind either.
    EXPECT_EQ(remembered_project_root("ghost"), std::nullopt);
}

TEST_F(ProjectRootTest, AFolderNameThatIsNotUtf8IsRefusedAndNothingIsStored) {
    auto& registry = **registry_->lock();
    // The byte E9 opens a three-byte sequence in UTF-8, and here nothing follows it, so the name
    // cannot be stored as text.
    auto refused = link_folder(*main_, *registry, "none", "/work/caf\xe9");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), AppError::Kind::Invalid);
    EXPECT_NE(refused.error().to_string().find("not valid UTF-8"), std::string::npos);
    EXPECT_EQ(main_text("SELECT path FROM repo_connection WHERE project_id = 'none'"), std::nullopt);
}

TEST_F(ProjectRootTest, ReachabilityAndTheOncePerRunNotice) {
    testing::TempFolder real("roots-real");
    // A path that exists but is a plain file counts as unreachable, just as a folder must really
    // be a folder to be registered.
    std::ofstream(real / "plain-file");
    auto& registry = **registry_->lock();
    ASSERT_TRUE(link_folder(*main_, *registry, "main-only", real.path()).has_value());
    ASSERT_TRUE(link_folder(*main_, *registry, "both", real / "plain-file").has_value());
    EXPECT_EQ(project_folder_state(*main_, registry_, "main-only")->reach, ProjectReach::Registered);
    EXPECT_EQ(project_folder_state(*main_, registry_, "both")->reach, ProjectReach::Unreachable);
    EXPECT_EQ(project_folder_state(*main_, registry_, "none")->reach, ProjectReach::Orphan);

    // The capture starts after the state checks, so the counts below cover the skip calls alone.
    logging::Capture capture;
    EXPECT_FALSE(skip_unreachable_project(*main_, registry_, "main-only", "resync"));
    EXPECT_TRUE(skip_unreachable_project(*main_, registry_, "both", "resync"));
    // The second call for 'both' names another job and still skips, but adds no record: two skips,
    // one notice.
    EXPECT_TRUE(skip_unreachable_project(*main_, registry_, "both", "digest"));
    EXPECT_TRUE(skip_unreachable_project(*main_, registry_, "none", "digest"));
    EXPECT_EQ(capture.find("project folder is unreachable; skipping it this session").size(), 1u);
    const auto orphan = capture.find("project has no folder; skipping it this session");
    ASSERT_EQ(orphan.size(), 1u);
    EXPECT_EQ(std::get<std::string>(*logging::find_field(orphan[0], "reach")), "Orphan");
}

}  // namespace
}  // namespace kestrune::services::monitor
