// The policy health routes through the real router: a fresh project's figures byte for byte, the
// freeze members, unknown projects, and who may reset the calibration.
#include <gtest/gtest.h>

#include "api/api_test_support.hpp"
#include "api/routes.hpp"

namespace kestrune::api::handlers {
namespace {

using testing::kTestToken;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Checks the health figures of a project and the reset of its calibration against two seeded
// projects: P has no calibration row, and F has a frozen one. health() and reset() send the
// requests, and calibration() reads the stored row to show whether a reset took effect. The two
// ends meet in kFresh, which is the answer for P from the start and for F once it has been reset.
constexpr const char* kSeed = R"sql(
INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', ''), ('F', 'F', '');
INSERT INTO policy_calibration (project_id, alpha, beta, frozen, updated_at, frozen_reason, frozen_at)
    VALUES ('F', 4.0, 6.0, 1, '2025-03-01T00:00:00.000Z', 'reflex', '2025-03-01T00:00:00.000Z');
)sql";

// The prior mean of 0.05 is 1 / (1 + 19), from the alpha and beta that a reset reports. There are
// no freeze members here, since they appear only for a frozen project.
constexpr const char* kFresh =
    R"({"alerts_week":0,"dismissals":[0,0,0.0,1.0],"prior_mean":0.05,"prior_lo":0.0,"prior_hi":0.1432165936587115,)"
    R"("canary":{"tpr":0.0,"fpr":0.0,"process_tpr":null,"process_fpr":0.0,"phi":0.0,"n_eff":2.0,"n":0},)"
    R"("frozen":false,"reask_credits_week":0.0})";

class PolicyHealthRoutesTest : public ::testing::Test {
protected:
    // Runs before each test, so F starts out frozen again whatever another test has reset.
    void SetUp() override {
        state_ = testing::test_state_with_main_db(kSeed);
        router_ = build_router(state_);
    }
    Response health(const std::string& project) {
        return testing::run(router_, testing::make_request("GET", "/api/v1/internal/projects/" + project + "/policy-health",
                                                           {{"X-Kestrune-Local-Token", kTestToken}}));
    }
    // A null actor leaves the header out altogether. The capability is taken from the state
    // itself, so when sent it is the right one, and a refusal must then be due to the actor.
    Response reset(const std::string& project, const char* actor, bool with_capability = true) {
        Headers headers = {{"X-Kestrune-Local-Token", kTestToken}};
        if (actor) headers.emplace_back("X-Kestrune-Actor", actor);
        if (with_capability) headers.emplace_back("X-Kestrune-UI-Capability", state_->ui_capability);
        return testing::run(router_, testing::make_request(
                                         "POST", "/api/v1/internal/projects/" + project + "/policy-calibration/reset",
                                         headers));
    }
    // Joins the row into one text such as "4.0 6.0 1 reflex". ifnull is needed because joining
    // with NULL in SQLite makes the whole result NULL.
    std::string calibration(const std::string& project) {
        return testing::query_text(*state_, "SELECT alpha || ' ' || beta || ' ' || frozen || ' ' || "
                                            "ifnull(frozen_reason, '-') FROM policy_calibration WHERE project_id = '" +
                                                project + "'");
    }

    std::shared_ptr<app::AppState> state_;
    Router router_;
};

TEST_F(PolicyHealthRoutesTest, AnswersTheFiguresOfAProject) {
    const Response fresh = health("P");
    EXPECT_EQ(fresh.status(), 200);
    EXPECT_EQ(fresh.http.body, kFresh);

    const Response frozen = health("F");
    EXPECT_EQ(frozen.status(), 200);
    // The freeze members close the answer, after the figures that each project has.
    EXPECT_TRUE(frozen.http.body.ends_with(
        R"("frozen":true,"reask_credits_week":0.0,"frozen_reason":"reflex","frozen_at":"2025-03-01T00:00:00.000Z"})"))
        << frozen.http.body;
    // 4.0 / (4.0 + 6.0) is 0.4. The comma in the searched text keeps a longer number such as 0.41
    // from matching.
    EXPECT_NE(frozen.http.body.find(R"("prior_mean":0.4,)"), std::string::npos) << frozen.http.body;

    const Response unknown = health("nope");
    EXPECT_EQ(unknown.status(), 404);
    EXPECT_EQ(unknown.http.body, R"({"error":{"code":"NOT_FOUND","message":"project not found: nope"}})");
}

TEST_F(PolicyHealthRoutesTest, OnlyTheUserResetsTheCalibration) {
    struct Case {
        const char* actor;
        bool capability;
    };
    // The header never authenticates alone: "user" without the page's capability is refused too.
    for (const Case& c : {Case{"agent", true}, Case{nullptr, true}, Case{"system", true}, Case{"user", false}}) {
        // Names the case in a failure message. The null actor needs its own text, since a
        // std::string must not be built from a null pointer.
        SCOPED_TRACE(std::string(c.actor ? c.actor : "<no actor>") + (c.capability ? "" : " without capability"));
        const Response refused = reset("F", c.actor, c.capability);
        EXPECT_EQ(refused.status(), 403) << refused.http.body;
        // Read after each refusal, so a 403 that had still changed the row would be caught at the
        // case that caused it.
        EXPECT_EQ(calibration("F"), "4.0 6.0 1 reflex");
    }
    // A 403 could have several causes; the message shows that this one was the actor.
    EXPECT_NE(reset("F", "agent").http.body.find("only the user resets the calibration"), std::string::npos);

    // Text after the colon does not stop the actor from counting as the user.
    const Response done = reset("F", "user:settings page");
    EXPECT_EQ(done.status(), 200);
    EXPECT_EQ(done.http.body, R"({"prior":{"alpha":1.0,"beta":19.0,"frozen":false}})");
    // The zero and the dash show that the flag and its reason were both cleared in the stored row.
    EXPECT_EQ(calibration("F"), "1.0 19.0 0 -");
    // After the reset F answers exactly like P, which never had a row, with the freeze members
    // gone again.
    EXPECT_EQ(health("F").http.body, kFresh);

    const Response unknown = reset("nope", "user");
    EXPECT_EQ(unknown.status(), 404);
    // The refused reset must not leave a row for a project that does not exist. query_text returns
    // the count as text, hence "0".
    EXPECT_EQ(testing::query_text(*state_, "SELECT count(*) FROM policy_calibration WHERE project_id = 'nope'"), "0");
}

}  // namespace
}  // namespace kestrune::api::handlers
