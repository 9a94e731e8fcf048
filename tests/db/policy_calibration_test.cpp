// The calibration prior: the starting values without a row, answers counted one at a time unless
// frozen, the first freeze winning, and a reset back to the prior.
#include <gtest/gtest.h>

#include "db/queries/claim_labels.hpp"
#include "db/queries/policy_calibration.hpp"
#include "support/main_db.hpp"
#include "support/query_rows.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::db::queries::policy_calibration_test {
namespace {

using kestrune::testing::query_rows;

// Follows the two counts and the freeze state that policy_calibration holds for a project. A test
// starts without a row or writes one by SQL, changes it through a query such as
// add_calibration_counts, freeze_calibration or reset_prior, and then looks at the result. read
// and frozen go through the query layer, which answers even when no row exists. row shows the raw
// columns, and so tells an untouched or absent row from one rewritten with equal values.
class PolicyCalibrationTest : public ::testing::Test {
protected:
    PolicyCalibrationTest() : conn_(kestrune::testing::migrated_main_db(folder_ / "kestrune.db")) {
        auto seeded = conn_.execute_batch("INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', 'g');");
        EXPECT_TRUE(seeded) << seeded.error();
    }

    // The fallback of -1 for both counts matches no expected value, so a failed read also fails
    // the comparison that follows.
    Calibration read() {
        auto calibration = read_calibration(conn_, "P");
        EXPECT_TRUE(calibration) << calibration.error();
        return calibration.value_or(Calibration{-1, -1, false});
    }

    // The fallback equals the state of a project that was never frozen, so a failed read is
    // reported by the EXPECT here and not by a comparison with FrozenState{}.
    FrozenState frozen() {
        auto state = frozen_state(conn_, "P");
        EXPECT_TRUE(state) << state.error();
        return state.value_or(FrozenState{});
    }

    void answer(ClaimLabelValue label) {
        auto added = add_calibration_counts(conn_, "P", label);
        ASSERT_TRUE(added) << added.error();
    }

    // Includes the time columns, so that a write which leaves the counts alone still shows. P is
    // the only project seeded, hence no WHERE.
    std::vector<std::string> row() {
        return query_rows(conn_, "SELECT alpha, beta, frozen, frozen_reason, frozen_at, updated_at, reset_at "
                                 "FROM policy_calibration");
    }

    // Declared before conn_, which the constructor opens inside it.
    kestrune::testing::TempFolder folder_{"policy-calibration"};
    Connection conn_;
};

TEST_F(PolicyCalibrationTest, AProjectWithoutARowHasThePrior) {
    // The counts are 1 and 19 without any row: the prior comes from the code that reads, and
    // reading reports no error for the absence.
    EXPECT_EQ(read(), (Calibration{1.0, 19.0, false}));
    EXPECT_EQ(frozen(), FrozenState{});
    auto reset = calibration_reset_at(conn_, "P");
    ASSERT_TRUE(reset);
    // Success with an empty value means never reset; an error would have failed the assertion
    // above.
    EXPECT_FALSE(*reset);
}

TEST_F(PolicyCalibrationTest, AnswersAddOneCountEach) {
    struct Case {
        std::vector<ClaimLabelValue> answers;
        Calibration expected;
        bool row;
    };
    // NotExpected adds one to alpha, Expected adds one to beta, and NotMine adds to neither. In
    // the last case the prior of 1 and 19 becomes 2 and 19, stays so for NotMine, and ends at 2
    // and 20.
    const Case cases[] = {
        {{ClaimLabelValue::Expected}, {1.0, 20.0, false}, true},
        {{ClaimLabelValue::NotExpected, ClaimLabelValue::NotExpected, ClaimLabelValue::NotExpected},
         {4.0, 19.0, false},
         true},
        {{ClaimLabelValue::NotMine}, {1.0, 19.0, false}, false},
        {{ClaimLabelValue::NotExpected, ClaimLabelValue::NotMine, ClaimLabelValue::Expected}, {2.0, 20.0, false}, true},
    };
    for (const auto& c : cases) {
        // Each case has to start from the prior, so the row left by the one before is removed.
        ASSERT_TRUE(conn_.execute("DELETE FROM policy_calibration"));
        for (auto label : c.answers) answer(label);
        EXPECT_EQ(read(), c.expected);
        // The first counted answer creates the row. NotMine alone must not create one, which read
        // cannot show, since it gives the prior either way.
        EXPECT_EQ(row().size(), c.row ? 1u : 0u);
    }
}

TEST_F(PolicyCalibrationTest, AFrozenRowIgnoresAnswersEntirely) {
    ASSERT_TRUE(conn_.execute("INSERT INTO policy_calibration (project_id, alpha, beta, frozen, updated_at, "
                              "frozen_reason, frozen_at) VALUES ('P', 2.0, 21.0, 1, 'then', 'recall', 'then')"));
    // Holds updated_at as well, set to the text 'then', so the comparison below fails even if an
    // ignored answer only refreshes the time.
    const auto before = row();
    // answer asserts success: adding to a frozen row is a quiet no-op and not an error.
    answer(ClaimLabelValue::NotExpected);
    answer(ClaimLabelValue::Expected);
    EXPECT_EQ(row(), before);
    EXPECT_EQ(read(), (Calibration{2.0, 21.0, true}));
}

TEST_F(PolicyCalibrationTest, TheFirstFreezeWinsAndOnlyFillsInWhatIsMissing) {
    struct Case {
        const char* name;
        const char* seed;  // empty: no row
        FreezeReason reason;
        std::string expected_reason;
        bool earlier_time_kept;
        std::string expected_counts;
    };
    // A freeze without a row has to create one with the prior counts. On an existing row it must
    // keep the counts, and fills in the reason and the time only where they are missing, so recall
    // stays recall even when reflex is given later.
    const Case cases[] = {
        {"no row", "", FreezeReason::Reflex, "reflex", false, "1.0|19.0"},
        {"counting row keeps its counts",
         "INSERT INTO policy_calibration (project_id, alpha, beta, frozen, updated_at) VALUES ('P', 3, 25, 0, 'then')",
         FreezeReason::Recall, "recall", false, "3.0|25.0"},
        {"frozen for recall stays recall",
         "INSERT INTO policy_calibration (project_id, alpha, beta, frozen, updated_at, frozen_reason, frozen_at) "
         "VALUES ('P', 3, 25, 1, 'then', 'recall', 'then')",
         FreezeReason::Reflex, "recall", true, "3.0|25.0"},
        {"frozen without a reason takes this one",
         "INSERT INTO policy_calibration (project_id, alpha, beta, frozen, updated_at, frozen_at) "
         "VALUES ('P', 3, 25, 1, 'then', 'then')",
         FreezeReason::Reflex, "reflex", true, "3.0|25.0"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(conn_.execute("DELETE FROM policy_calibration"));
        if (*c.seed != '\0') {
            ASSERT_TRUE(conn_.execute(c.seed)) << c.name;
        }
        auto frozen_now = freeze_calibration(conn_, "P", c.reason);
        ASSERT_TRUE(frozen_now) << c.name << ": " << frozen_now.error();
        const auto state = frozen();
        EXPECT_TRUE(state.frozen) << c.name;
        ASSERT_TRUE(state.reason) << c.name;
        EXPECT_EQ(freeze_reason_text(*state.reason), c.expected_reason) << c.name;
        ASSERT_TRUE(state.frozen_at) << c.name;
        // 'then' is no real timestamp, so finding it means the stored time was kept. The two rows
        // already frozen keep it; the other two get a new one.
        EXPECT_EQ(*state.frozen_at == "then", c.earlier_time_kept) << c.name;
        // updated_at is renewed in each case, even when the row was frozen before and kept its
        // reason and time.
        EXPECT_EQ(query_rows(conn_, "SELECT updated_at <> 'then' FROM policy_calibration"),
                  std::vector<std::string>{"1"})
            << c.name;
        // Formatting in SQL gives the same text whether SQLite holds a count as an integer or a
        // float, so 3 and 25 compare as 3.0 and 25.0.
        EXPECT_EQ(query_rows(conn_, "SELECT printf('%.1f|%.1f', alpha, beta) FROM policy_calibration"),
                  std::vector<std::string>{c.expected_counts})
            << c.name;
    }
}

TEST_F(PolicyCalibrationTest, AResetReturnsAFrozenRowToThePrior) {
    ASSERT_TRUE(conn_.execute("INSERT INTO policy_calibration (project_id, alpha, beta, frozen, updated_at, "
                              "frozen_reason, frozen_at) VALUES ('P', 7, 30, 1, 'then', 'reflex', 'then')"));
    ASSERT_TRUE(reset_prior(conn_, "P"));
    EXPECT_EQ(read(), (Calibration{1.0, 19.0, false}));
    EXPECT_EQ(frozen(), FrozenState{});
    // The reset writes one and the same time to both columns; reading the clock once for each
    // could make them differ.
    EXPECT_EQ(query_rows(conn_, "SELECT updated_at = reset_at, updated_at <> 'then' FROM policy_calibration"),
              std::vector<std::string>{"1|1"});
    auto reset = calibration_reset_at(conn_, "P");
    ASSERT_TRUE(reset && *reset);
    // Alpha going from 1 to 2 proves that the freeze is really lifted, because a frozen row would
    // have ignored this answer.
    answer(ClaimLabelValue::NotExpected);  // counting again
    EXPECT_EQ(read(), (Calibration{2.0, 19.0, false}));
}

TEST_F(PolicyCalibrationTest, StoredValuesAreReadStrictly) {
    ASSERT_TRUE(conn_.execute(
        "INSERT INTO policy_calibration (project_id, alpha, beta, frozen, updated_at) VALUES ('P', 3, 19.5, 0, 'x')"));
    EXPECT_EQ(read(), (Calibration{3.0, 19.5, false}));  // an INTEGER alpha reads as a float

    // A reason the schema would refuse (only a table made elsewhere holds one): no reason, the
    // freeze itself still counts.
    ASSERT_TRUE(conn_.execute_batch("PRAGMA ignore_check_constraints = ON;"
                                    "UPDATE policy_calibration SET frozen = 1, frozen_reason = 'drift', "
                                    "frozen_at = 'then';"
                                    "PRAGMA ignore_check_constraints = OFF;"));
    // The unknown reason is dropped without an error, while the flag and the time are still
    // returned. Failing here would hide that the project is frozen.
    EXPECT_EQ(frozen(), (FrozenState{true, std::nullopt, "then"}));

    // A flag that is no integer is an error in both reads; it is neither rounded nor taken as
    // true.
    ASSERT_TRUE(conn_.execute("UPDATE policy_calibration SET frozen = 1.5"));
    EXPECT_FALSE(read_calibration(conn_, "P"));
    EXPECT_FALSE(frozen_state(conn_, "P"));
}

}  // namespace
}  // namespace kestrune::db::queries::policy_calibration_test
