// Once the services are attached, accepting or rejecting an enforcement proposal through the
// write road settles it in the plan, and a proposal that cannot be settled leaves no operation.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "db/lock_guard.hpp"
#include "support/main_db.hpp"
#include "sync/local_write.hpp"

namespace kestrune::app {
namespace {

// Settles enforcement proposals against a migrated database and checks the result with plain SQL.
// The fixture puts the database into the AppState, attaches the services, then seeds one project
// with two proposals on the same constraint. A domain operation goes through the state's write
// road, and its effect is read back from the proposal, project and sync_op tables. The helpers
// take the database lock for one call and drop it on return.
class ProposalSettlementTest : public ::testing::Test {
protected:
    void SetUp() override {
        state_.db = kestrune::testing::shared_migrated_main_db();
        attach_services(state_);
        exec(R"(INSERT INTO project (id, name, goal_statement, constraints) VALUES ('P', 'P', 'g', '["No network calls"]');
                INSERT INTO enforcement_proposal (id, project_id, target_kind, target_ref, payload, source, item_text) VALUES
                  ('accept-me', 'P', 'constraint', 'constraints[0]', '{"pattern":"axios"}', 'import', 'No network calls'),
                  ('reject-me', 'P', 'constraint', 'constraints[0]', '{"pattern":"fetch"}', 'import', '');)");
    }

    void exec(const std::string& sql) {
        auto held = db::db_lock_guard(*state_.db, "test::exec");
        auto done = held.guard->execute_batch(sql);
        ASSERT_TRUE(done) << done.error();
    }
    std::string text(const std::string& sql) {
        auto held = db::db_lock_guard(*state_.db, "test::text");
        auto value = held.guard->query_value(sql);
        // A failed query and a missing value both come back as an empty string, which no
        // expectation here uses, so either one shows up as a mismatch.
        return value && *value ? std::get<std::string>(**value) : std::string();
    }
    Result<sync::WriteResult> settle(const std::string& action, const std::string& id) {
        auto held = db::db_lock_guard(*state_.db, "test::settle");
        return state_.write_road->domain(*held.guard, "P", "enforcement_proposal", id, action,
                                         nlohmann::json{{"proposal_id", id}}, sync::WriteActor{"user", ""});
    }

    AppState state_;
};

TEST_F(ProposalSettlementTest, DomainOperationsSettleProposalsInThePlan) {
    auto accepted = settle("accept_proposal", "accept-me");
    ASSERT_TRUE(accepted) << accepted.error();
    EXPECT_TRUE(accepted->recorded);
    EXPECT_EQ(text("SELECT status FROM enforcement_proposal WHERE id = 'accept-me'"), "accepted");
    // Accepting turns the plain string at index 0 into an object that joins the constraint's text
    // with the pattern from the proposal's payload.
    EXPECT_EQ(text("SELECT constraints FROM project"), R"([{"constraint":"No network calls","pattern":"axios"}])");

    auto rejected = settle("reject_proposal", "reject-me");
    ASSERT_TRUE(rejected) << rejected.error();
    EXPECT_EQ(text("SELECT status FROM enforcement_proposal WHERE id = 'reject-me'"), "rejected");

    // Settled once: a second accept is refused and records nothing.
    auto again = settle("accept_proposal", "accept-me");
    ASSERT_FALSE(again);
    EXPECT_NE(again.error().to_string().find("is not pending"), std::string::npos) << again.error();
    // One row for the accept and one for the reject; a row left by the refused accept would add a
    // third "domain".
    EXPECT_EQ(text("SELECT group_concat(kind, ',') FROM sync_op"), "domain,domain");
}

}  // namespace
}  // namespace kestrune::app
