// The claims sheet routes through the real router: the sheet of a judged ticket with its
// interruption state, labels that feed the calibration once, answers to a sheet that changed, the
// refusals in their order, and the attention check that fast identical labels bring on.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/api_test_support.hpp"
#include "api/routes.hpp"
#include "db/connection.hpp"
#include "support/query_rows.hpp"

namespace kestrune::api {
namespace {

using nlohmann::json;
using testing::kTestToken;

// Ticket T (review) of project P; its newest receipt R owns five folders' files, and its
// finished check flags one file in each; T2 is a ticket of the same project, U one of project Q.
constexpr const char* kSeed =
    "INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', ''), ('Q', 'Q', '');"
    "INSERT INTO phase (id, project_id, name, phase_order, status) VALUES ('ph', 'P', 'one', 1, 'active'),"
    " ('phQ', 'Q', 'one', 1, 'active');"
    "INSERT INTO task (id, phase_id, name, status, created_at) VALUES"
    " ('T', 'ph', 'Ticket', 'review', '2026-03-01T00:00:00.000Z'),"
    " ('T2', 'ph', 'Other', 'review', '2026-03-01T00:00:00.000Z'),"
    " ('U', 'phQ', 'Elsewhere', 'review', '2026-03-01T00:00:00.000Z');"
    "INSERT INTO ticket_receipt (id, task_id, project_id, trigger, built_at, judge, content_hash, touched_json, "
    "explained_json, unexplained_json, facts_json, detector_json, sources_json, proposal, sections_json) VALUES "
    "('R', 'T', 'P', 'review', '2026-03-02T00:00:00.000Z', 'deterministic-v1', 'h', '[]', '{}', '[]', '[]', '[]', "
    "'{}', 'review', '{\"this_ticket\":[\"src/a.rs\",\"src/b.rs\",\"a/x.rs\",\"b/x.rs\",\"c/x.rs\",\"d/x.rs\"],"
    "\"vcs_count\":0,\"other\":[],\"unverified\":[]}');"
    "INSERT INTO receipt_zerk_check (receipt_id, verdict, files_json, checked_at, packet_hash, model) VALUES "
    "('R', 'off_plan', '{\"src/a.rs\":0.8,\"a/x.rs\":0.9,\"b/x.rs\":0.9,\"c/x.rs\":0.9,\"d/x.rs\":0.9}', "
    "'2026-03-02T00:01:00.000Z', 'packet-1', 'judge-1');";

// The fixture holds one seeded state, and all requests of a test work on it, so labels, the
// interruption bucket and the calibration carry over from one request to the next. Tests usually
// read the sheet first, pick a claim by its folder with claim_of(), answer it with label(), and
// then look at the tables with rows(). The order of requests matters, since an accepted label
// changes the next sheet.
class ClaimLabelsRoutesTest : public ::testing::Test {
protected:
    void SetUp() override { state_ = testing::test_state_with_main_db(kSeed); }

    // By default the request comes from the user with the UI capability. Passing false or an empty
    // actor leaves that header out altogether, and the content type is sent only with a body.
    Response call(std::string method, std::string path, std::string body = {}, bool capability = true,
                  std::string actor = "user") {
        // The router is built anew for each call, so nothing a test relies on between two requests
        // can sit in the router; it has to be in state_.
        const Router router = build_router(state_);
        std::vector<std::pair<std::string, std::string>> headers = {{"X-Kestrune-Local-Token", kTestToken}};
        if (capability) headers.emplace_back("X-Kestrune-UI-Capability", state_->ui_capability);
        if (!actor.empty()) headers.emplace_back("X-Kestrune-Actor", actor);
        if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
        return testing::run(router, testing::make_request(std::move(method), "/api/v1/internal" + path, headers),
                            std::move(body));
    }
    // Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
    // A wrong status is reported and the body is parsed all the same.
    json sheet(const std::string& query = "") {
        const Response answer = call("GET", "/tasks/T/claims" + query);
        EXPECT_EQ(answer.status(), 200) << answer.http.body;
        return json::parse(answer.http.body);
    }
    // Looks a claim up by its folder, such as "src/", so tests do not depend on its place in the
    // list. If there is none, the test is marked as failed and gets an empty object.
    json claim_of(const json& sheet, const std::string& group) {
        for (const auto& claim : sheet["claims"]) {
            if (claim["group"] == group) return claim;
        }
        ADD_FAILURE() << "no claim of " << group;
        return json::object();
    }
    Response label(const std::string& hash, json body) {
        return call("POST", "/claims/" + hash + "/label", body.dump());
    }
    // The lock lasts only for this query, so a request can follow. Tests join several columns with
    // || into one text per row; in SQLite a single NULL among them would turn the whole text into
    // NULL.
    std::vector<std::string> rows(const std::string& sql) {
        auto held = db::lock_db(*state_->db, "test");
        return kestrune::testing::query_rows(**held, sql);
    }

    std::shared_ptr<app::AppState> state_;
};

// Follows the bucket through plain reads, an agent's read and two reads that consume, and checks
// who may see the sheet at all.
TEST_F(ClaimLabelsRoutesTest, TheSheetListsFlaggedClaimsWithTheInterruptionAndNeedsTheCapability) {
    const json listed = sheet();
    // The receipt's six files lie in five folders, and each folder makes one claim.
    ASSERT_EQ(listed["claims"].size(), 5u);
    const json src = claim_of(listed, "src/");
    // The claim covers both files under src/, but only the one named by the check is flagged, with
    // the check's own value 0.8.
    EXPECT_EQ(src["flagged"], json::parse(R"([{"path":"src/a.rs","p":0.8}])"));
    EXPECT_EQ(src["paths"], json::parse(R"(["src/a.rs","src/b.rs"])"));
    EXPECT_EQ(src["ticket_id"], "T");
    EXPECT_EQ(src["attention"], false);
    EXPECT_TRUE(src["justification"].is_null());
    EXPECT_EQ(listed["interrupt"], true);  // a new bucket is full
    EXPECT_EQ(listed["bucket"]["tokens"], 1.0);
    EXPECT_EQ(listed["attention"], json::parse(R"({"due":false,"shown":false})"));
    // Members on the wire in their fixed order.
    const std::string text = call("GET", "/tasks/T/claims").http.body;
    // The order is checked in the raw text because parsed json sorts its members by name and would
    // hide it.
    EXPECT_LT(text.find("\"claims\""), text.find("\"interrupt\""));
    EXPECT_LT(text.find("\"interrupt\""), text.find("\"bucket\""));
    EXPECT_LT(text.find("\"hash\""), text.find("\"label_key\""));

    // Without the capability the sheet is refused even for an existing ticket; with it, an unknown
    // ticket gives 404.
    EXPECT_EQ(call("GET", "/tasks/T/claims", {}, false).status(), 403);
    EXPECT_EQ(call("GET", "/tasks/nope/claims").status(), 404);

    // Only the developer spends the token: an agent asking to consume only looks.
    EXPECT_EQ(json::parse(call("GET", "/tasks/T/claims?consume=true", {}, true, "agent").http.body)["bucket"]["tokens"],
              1.0);
    const json consumed = sheet("?consume=true");
    // The answer that spends the token still says to interrupt, while its bucket already shows
    // what is left afterwards.
    EXPECT_EQ(consumed["interrupt"], true);
    // The amount is compared with a small bound instead of 0, which leaves room for a little
    // refill.
    EXPECT_LT(consumed["bucket"]["tokens"].get<double>(), 0.01);
    EXPECT_TRUE(consumed["bucket"]["next_refill"].is_string());
    // The next consuming read finds no whole token, so it must not interrupt again.
    EXPECT_EQ(sheet("?consume=true")["interrupt"], false);
}

// A not_expected label adds 1 to alpha and leaves beta alone: the prior goes from 1 and 19 to 2
// and 19. The test then makes sure that a repeat cannot add a second time.
TEST_F(ClaimLabelsRoutesTest, ALabelFeedsTheCalibrationOnceAndAChangedSheetIsRefused) {
    const json src = claim_of(sheet(), "src/");
    const json body{{"label", "not_expected"}, {"ticket_id", "T"}, {"ms_to_tap", 1500}, {"label_key", src["label_key"]}};

    // The hash is right but the label_key is not the one on the sheet, so the answer is refused
    // with flagged_changed. This comes before the valid label, whose result shows that the refusal
    // counted for nothing.
    const Response outdated = label(src["hash"], {{"label", "not_expected"}, {"ticket_id", "T"}, {"ms_to_tap", 1500},
                                                  {"label_key", std::string(64, '0')}});
    EXPECT_EQ(outdated.status(), 409);
    EXPECT_EQ(outdated.http.body, R"({"flagged_changed":true,"stale":true})");

    const Response first = label(src["hash"], body);
    ASSERT_EQ(first.status(), 200) << first.http.body;
    EXPECT_EQ(first.http.body, R"({"prior":{"alpha":2.0,"beta":19.0,"frozen":false}})");
    // The row is stored under the label_key, though the request path names the claim by its hash.
    // Its paths hold only the flagged src/a.rs, not the claim's other file, and the packet hash
    // comes from the check.
    EXPECT_EQ(rows("SELECT label || '|' || source || '|' || ms_to_tap || '|' || paths_json || '|' || packet_hash || '|' "
                   "|| (evidence_json LIKE '%\"receipt_id\":\"R\"%') FROM claim_labels WHERE claim_hash = '" +
                   src["label_key"].get<std::string>() + "'"),
              std::vector<std::string>{R"(not_expected|sheet|1500|["src/a.rs"]|packet-1|1)"});
    // The token the answer spent is kept with it.
    EXPECT_EQ(rows("SELECT tokens < 1 FROM interrupt_bucket WHERE project_id = 'P'"), std::vector<std::string>{"1"});

    // The claim has left the sheet (it is labelled now): answering it again is stale and writes nothing.
    const Response again = label(src["hash"], body);
    // This 409 has no flagged_changed member, which tells a claim that is gone from the sheet
    // apart from one whose flagged files differ.
    EXPECT_EQ(again.status(), 409);
    EXPECT_EQ(again.http.body, R"({"stale":true})");
    EXPECT_EQ(rows("SELECT count(*) FROM claim_labels"), std::vector<std::string>{"1"});
    EXPECT_EQ(rows("SELECT alpha || '|' || beta FROM policy_calibration"), std::vector<std::string>{"2.0|19.0"});
}

// Most cases carry two mistakes at once, and the message shows which is checked first. All of them
// use one valid claim hash, so the refusal comes from the body or the actor.
TEST_F(ClaimLabelsRoutesTest, RefusalsComeInTheirOrderAndWriteNothing) {
    const std::string hash = claim_of(sheet(), "src/")["hash"];
    struct Case {
        const char* name;
        json body;
        std::string actor;
        int status;
        std::string message;
    };
    // An agent with an unknown label gets the 403, and an unknown label on an unknown ticket gets
    // the label message. The third case is one millisecond over the limit. The fourth also lacks
    // its time, yet the message is about belongs_to_task_id, so that rule comes before the missing
    // time.
    const std::vector<Case> cases = {
        {"not the user", {{"label", "bogus"}, {"ticket_id", "T"}}, "agent", 403, "only the user labels a claim"},
        {"unknown label", {{"label", "bogus"}, {"ticket_id", "nope"}}, "user", 400,
         "label must be one of expected, not_expected, not_mine"},
        {"a day and a millisecond", {{"label", "expected"}, {"ticket_id", "T"}, {"ms_to_tap", 86400001}}, "user", 400,
         "ms_to_tap is at most 86400000"},
        {"belongs with another label", {{"label", "expected"}, {"ticket_id", "T"}, {"belongs_to_task_id", "T2"}},
         "user", 400, "belongs_to_task_id goes with a plain not_mine label"},
        // The ticket is looked up before the missing answer time is noticed.
        {"unknown ticket, no time", {{"label", "expected"}, {"ticket_id", "nope"}}, "user", 404, "task nope not found"},
        {"no time", {{"label", "expected"}, {"ticket_id", "T"}}, "user", 400, "ms_to_tap is required"},
        {"belongs to itself", {{"label", "not_mine"}, {"ticket_id", "T"}, {"ms_to_tap", 10}, {"belongs_to_task_id", "T"}},
         "user", 400, "belongs_to_task_id must be another ticket of this project"},
        {"belongs to another project",
         {{"label", "not_mine"}, {"ticket_id", "T"}, {"ms_to_tap", 10}, {"belongs_to_task_id", "U"}}, "user", 400,
         "belongs_to_task_id must be another ticket of this project"},
    };
    for (const auto& c : cases) {
        // Goes through call() and not label(), because the actor changes from case to case.
        const Response refused = call("POST", "/claims/" + hash + "/label", c.body.dump(), true, c.actor);
        EXPECT_EQ(refused.status(), c.status) << c.name << ": " << refused.http.body;
        EXPECT_EQ(json::parse(refused.http.body)["error"]["message"], c.message) << c.name;
    }
    // The body is complete and the actor is the user, so only the missing capability can cause
    // this 403.
    EXPECT_EQ(call("POST", "/claims/" + hash + "/label", R"({"label":"expected","ticket_id":"T","ms_to_tap":5})", false)
                  .status(),
              403);
    EXPECT_EQ(rows("SELECT count(*) FROM claim_labels"), std::vector<std::string>{"0"});
    // The bucket still holds its full token, so no refused label has spent it.
    EXPECT_EQ(rows("SELECT tokens FROM interrupt_bucket"), std::vector<std::string>{"1.0"});

    // The same claim can still be labelled after all the refusals. The time is exactly the limit,
    // which is allowed, and no label_key is sent, so that member is optional.
    const Response moved = label(hash, {{"label", "not_mine"}, {"ticket_id", "T"}, {"ms_to_tap", 86400000},
                                        {"belongs_to_task_id", "T2"}});
    ASSERT_EQ(moved.status(), 200) << moved.http.body;
    // A not_mine label leaves the prior at its starting values of 1 and 19.
    EXPECT_EQ(moved.http.body, R"({"prior":{"alpha":1.0,"beta":19.0,"frozen":false}})");
    EXPECT_EQ(rows("SELECT belongs_to_task_id FROM claim_labels"), std::vector<std::string>{"T2"});
}

// Four quick "expected" labels lead to a second question about a claim already answered. Each adds
// 1 to beta, 19 + 4 = 23, and the differing answer to the check must leave that number as it is.
TEST_F(ClaimLabelsRoutesTest, FastIdenticalLabelsBringAnAttentionCheckWhoseAnswerGetsARowOfItsOwn) {
    json listed = sheet();
    // The claim is kept from the first sheet, since it leaves the list once labelled and its hash
    // is needed again below.
    const json a = claim_of(listed, "a/");
    // A failed ASSERT in here ends only the lambda, not the test around it.
    const auto answer = [&](const json& claim, int ms) {
        const Response done = label(claim["hash"], {{"label", "expected"}, {"ticket_id", "T"}, {"ms_to_tap", ms}});
        ASSERT_EQ(done.status(), 200) << done.http.body;
    };
    // After 5000, 900 and 800 ms no check is due yet; the fourth label, at 700 ms, brings it on.
    answer(a, 5000);
    answer(claim_of(listed, "b/"), 900);
    answer(claim_of(listed, "c/"), 800);
    EXPECT_EQ(sheet()["attention"]["due"], false);
    answer(claim_of(listed, "d/"), 700);

    listed = sheet();
    EXPECT_EQ(listed["attention"], json::parse(R"({"due":true,"shown":true})"));
    // One of the two is src/, the only claim without a label so far. The other is a/, the claim
    // answered slowly at 5000 ms, brought back with its attention mark; the three answered faster
    // stay away.
    ASSERT_EQ(listed["claims"].size(), 2u);
    EXPECT_EQ(listed["claims"][0]["group"], "src/");
    EXPECT_EQ(listed["claims"][1]["hash"], a["hash"]);
    EXPECT_EQ(listed["claims"][1]["attention"], true);

    // Answered as a plain claim it is stale; as an attention answer it is stored under its own key.
    EXPECT_EQ(label(a["hash"], {{"label", "not_mine"}, {"ticket_id", "T"}, {"ms_to_tap", 3000}}).status(), 409);
    // The same body is accepted once it says that it answers the attention check.
    const Response checked =
        label(a["hash"], {{"label", "not_mine"}, {"ticket_id", "T"}, {"ms_to_tap", 3000}, {"attention", true}});
    ASSERT_EQ(checked.status(), 200) << checked.http.body;
    // The key is made of the prefix, the claim's hash and an ending that closes with Z, so the
    // first label of a/ keeps its own row and is not overwritten.
    EXPECT_EQ(rows("SELECT source || '|' || label FROM claim_labels WHERE claim_hash LIKE 'attention:" +
                   a["hash"].get<std::string>() + ":%Z'"),
              std::vector<std::string>{"attention|not_mine"});
    // The attention answer does not feed the calibration: only the four plain "expected" labels did.
    EXPECT_EQ(rows("SELECT alpha || '|' || beta FROM policy_calibration"), std::vector<std::string>{"1.0|23.0"});
}

}  // namespace
}  // namespace kestrune::api
