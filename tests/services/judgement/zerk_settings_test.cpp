// Judgement settings as consumers apply them: the pinned values under the build's policy lock with
// the developer's own `notify`, the policy input, and the reset of tuned projects when the main
// database opens (notify survives; nothing written when nothing strays).
#include <gtest/gtest.h>

#include "db/databases.hpp"
#include "db/queries/project_settings.hpp"
#include "services/judgement/zerk_settings.hpp"
#include "services/projects/project_settings.hpp"
#include "support/main_db.hpp"
#include "support/query_rows.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::judgement::zerk_settings_test {
namespace {

// Strays from the pinned values in two columns, the cost ratio and the deterministic alert. Notify
// is set as well, but that is the developer's own choice.
constexpr const char* kTunedRow =
    "INSERT INTO project (id, name, goal_statement, zerk_cost_ratio, zerk_notify, zerk_alert_on_deterministic) "
    "VALUES ('TUNED', 'T', 'g', 5.0, 0, 1);";
// Sets nothing but notify, so it shows that this column alone does not make a project count as
// tuned.
constexpr const char* kFixedRow =
    "INSERT INTO project (id, name, goal_statement, zerk_notify) VALUES ('FIXED', 'F', 'g', 0);";
// Joins eight columns into one text, so a single comparison covers the whole row. The fifth value
// is notify and the seventh the cost ratio.
constexpr const char* kRowText =
    "SELECT zerk_alert_floor || '/' || zerk_file_threshold || '/' || zerk_send_diffs || '/' || "
    "zerk_alert_on_deterministic || '/' || zerk_notify || '/' || zerk_send_prompts || '/' || zerk_cost_ratio || "
    "'/' || zerk_max_file_guard FROM project WHERE id = ";

class ZerkSettingsTest : public ::testing::Test {
protected:
    ZerkSettingsTest() : conn_(kestrune::testing::migrated_main_db(folder_ / "kestrune.db")) {
        auto seeded = conn_.execute_batch(std::string(kTunedRow) + kFixedRow);
        EXPECT_TRUE(seeded) << seeded.error();
    }

    std::string row(const std::string& id) {
        const auto rows = kestrune::testing::query_rows(conn_, std::string(kRowText) + "'" + id + "'");
        return rows.empty() ? std::string("<none>") : rows.front();
    }

    kestrune::testing::TempFolder folder_{"zerk-settings"};
    db::Connection conn_;
};

// Holds on either kind of build: the lock turns the deterministic alert off and takes the ratio
// from 5.0 to 2.0, while notify stays false as stored. An unknown project is an error, not a set
// of defaults.
TEST_F(ZerkSettingsTest, EffectiveSettingsArePinnedUnderTheLockExceptNotify) {
    auto effective = effective_zerk_settings(conn_, "TUNED");
    ASSERT_TRUE(effective) << effective.error();
    if (projects::zerk_policy_locked()) {
        EXPECT_EQ(*effective, (ZerkSettings{0.3, 0.5, true, false, false, false, 2.0, 0.0}));
    } else {
        EXPECT_EQ(*effective, (ZerkSettings{0.3, 0.5, true, true, false, false, 5.0, 0.0}));
    }
    auto missing = effective_zerk_settings(conn_, "NOPE");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().payload_text(), "project not found: NOPE");
    EXPECT_FALSE(project_policy_input(conn_, "NOPE"));
}

// The lock state is passed as an argument, so both outcomes are checked whatever the build. The
// last check ties the database version to the same function.
TEST_F(ZerkSettingsTest, PolicyInputIsFixedWhileLocked) {
    const ZerkSettings tuned{0.3, 0.5, true, true, true, false, 5.0, 0.0};
    EXPECT_EQ(policy_input_of(tuned, true), (PolicyInput{2.0, false}));
    EXPECT_EQ(policy_input_of(tuned, false), (PolicyInput{5.0, true}));
    auto input = project_policy_input(conn_, "TUNED");
    ASSERT_TRUE(input) << input.error();
    EXPECT_EQ(*input, policy_input_of(tuned, projects::zerk_policy_locked()));
}

TEST_F(ZerkSettingsTest, ResetPinsTunedProjectsAndKeepsTheirNotify) {
    const std::string fixed_before = row("FIXED");
    // This call writes as well as counts: it pins the strayed columns and returns how many
    // projects it changed. Here that is 1, and a second run gives 0 because no row strays any
    // more.
    auto reset = count_tuned_zerk_projects(conn_);
    ASSERT_TRUE(reset) << reset.error();
    EXPECT_EQ(*reset, 1u);
    EXPECT_EQ(row("TUNED"), "0.3/0.5/1/0/0/0/2.0/0.0");
    EXPECT_EQ(row("FIXED"), fixed_before);
    auto again = count_tuned_zerk_projects(conn_);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, 0u);
}

TEST(ZerkSettingsOpen, OpeningTheMainDatabaseResetsTunedProjectsOnALockedBuild) {
    kestrune::testing::TempFolder folder{"zerk-settings-open"};
    const auto file = folder / "kestrune.db";
    {
        // Opened without the reset step, so the tuned row can be stored as it is. The block closes
        // this connection before the file is opened again.
        auto conn = db::open_main_db(file);
        ASSERT_TRUE(conn) << conn.error();
        ASSERT_TRUE(conn->execute_batch(kTunedRow));
    }
    // The reset is handed to the open call and must respect the lock itself: an unlocked build
    // leaves 5.0 and the alert flag in place.
    auto reopened = db::open_main_db(file, reset_tuned_zerk_settings);
    ASSERT_TRUE(reopened) << reopened.error();
    const auto rows = kestrune::testing::query_rows(*reopened, std::string(kRowText) + "'TUNED'");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front(), projects::zerk_policy_locked() ? "0.3/0.5/1/0/0/0/2.0/0.0" : "0.3/0.5/1/1/0/0/5.0/0.0");
}

}  // namespace
}  // namespace kestrune::services::judgement::zerk_settings_test
