// The list of projects open to the signed-in account against the single project's check: for
// every account state and named account, a project is listed exactly when the check lets it
// through, and the header only narrows.
#include "services/projects/project_access.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "db/databases.hpp"
#include "db/lock_guard.hpp"
#include "db/side_reader.hpp"
#include "support/main_db.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::projects {
namespace {

// none: nobody's; mine: the signed-in user's; listed: another user's, in the registry for the
// signed-in account; other_listed: nobody's, in the registry for a second account; theirs:
// another user's, listed for nobody.
constexpr std::string_view kProjects = R"sql(
INSERT INTO project (id, name, goal_statement, owner_id) VALUES
    ('none', 'none', 'g', NULL), ('mine', 'mine', 'g', 'user_me'), ('listed', 'listed', 'g', 'user_other'),
    ('other_listed', 'other_listed', 'g', NULL), ('theirs', 'theirs', 'g', 'user_other');
)sql";
constexpr std::string_view kRegistry = R"sql(
INSERT INTO account (id, email, clerk_user_id) VALUES ('acc', '', 'user_me');
INSERT INTO account (id, email, clerk_user_id) VALUES ('acc2', '', NULL);
INSERT INTO project_registry (id, name, path, account_id) VALUES ('listed', 'listed', '/x', 'acc'),
                                                                 ('other_listed', 'other_listed', '/y', 'acc2');
)sql";

class OpenProjects : public ::testing::Test {
protected:
    void SetUp() override {
        {
            auto seeded = lock_db(*main_, "test::seed");
            ASSERT_TRUE(seeded);
            ASSERT_TRUE((*seeded)->execute_batch(kProjects));
        }
        auto registry = db::open_registry_db(folder_.path() / "registry.db");
        ASSERT_TRUE(registry) << registry.error().to_string();
        ASSERT_TRUE(registry->execute_batch(kRegistry));
        registry_ = std::make_shared<core::PoisonMutex<std::unique_ptr<db::Connection>>>(
            std::make_unique<db::Connection>(std::move(*registry)));
    }

    void sign_out() {
        auto held = registry_->lock();
        ASSERT_TRUE(held);
        ASSERT_TRUE((**held)->execute_batch("UPDATE account SET clerk_user_id = NULL;"));
    }

    // The open list, after proving it agrees with the single project's check of each project.
    std::vector<std::string> open(const RegistryHandle& registry, const std::optional<std::string>& claimed) {
        auto listed = open_project_ids(*main_, registry, claimed);
        EXPECT_TRUE(listed) << listed.error().to_string();
        if (!listed) return {};
        for (const char* project : {"listed", "mine", "none", "other_listed", "theirs"}) {
            const bool in_list = std::find(listed->begin(), listed->end(), project) != listed->end();
            auto checked = check_project_access(*main_, reader_.get(), registry, project, claimed);
            EXPECT_EQ(in_list, checked.has_value()) << project;
            if (!checked) {
                EXPECT_EQ(checked.error().kind(), AppError::Kind::Forbidden) << project;
            }
        }
        return *listed;
    }

    kestrune::testing::TempFolder folder_;
    std::shared_ptr<db::DbMutex> main_ = kestrune::testing::shared_migrated_main_db();
    // The check reads beside the lock, as the requests' checks do; the list under it.
    std::shared_ptr<db::SideReader> reader_ = db::SideReader::beside(*main_);
    RegistryHandle registry_;
};

using Ids = std::vector<std::string>;

TEST_F(OpenProjects, SignedInTheListFollowsTheRuleAndANamedAccountOnlyNarrows) {
    struct Case {
        const char* name;
        std::optional<std::string> claimed;
        Ids expected;
    };
    const std::vector<Case> cases = {
        {"no header", std::nullopt, {"listed", "mine", "none", "other_listed"}},
        {"the signed-in user", "user_me", {"listed", "mine", "none", "other_listed"}},
        {"the signed-in account", "acc", {"listed", "mine", "none", "other_listed"}},
        {"a second account: its own listed projects that are open anyway", "acc2", {"other_listed"}},
        {"the other user", "user_other", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(open(registry_, c.claimed), c.expected);
    }
}

TEST_F(OpenProjects, SignedOutOrWithoutARegistryOnlyProjectsOfNobodyAreOpen) {
    EXPECT_EQ(open(nullptr, std::nullopt), (Ids{"none", "other_listed"}));
    sign_out();
    EXPECT_EQ(open(registry_, std::nullopt), (Ids{"none", "other_listed"}));
    EXPECT_EQ(open(registry_, "user_me"), (Ids{}));
    EXPECT_EQ(open(registry_, "acc2"), (Ids{"other_listed"}));
}

TEST_F(OpenProjects, AnUnreadableMainDatabaseIsAnErrorNotAnEmptyList) {
    kestrune::testing::poison_db_lock(*main_);
    auto listed = open_project_ids(*main_, registry_, std::nullopt);
    ASSERT_FALSE(listed);
}

}  // namespace
}  // namespace kestrune::services::projects
