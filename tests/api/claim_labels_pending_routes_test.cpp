// The two read-only claim routes through the real router: the project's tickets whose claims wait
// for labels, and the tickets offered for a claim's files, with their answer forms and refusals.
#include <gtest/gtest.h>

#include "api/api_test_support.hpp"
#include "api/routes.hpp"
#include "db/lock_guard.hpp"

namespace kestrune::api::handlers {
namespace {

using testing::kTestToken;

// T (review) has a judged receipt flagging src/a.rs; U (in review too) holds the same file; D is
// done without a check; Z is in project Q.
constexpr const char* kClaimSeed = R"sql(
INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', ''), ('Q', 'Q', '');
INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'P', 'one', 1), ('QH', 'Q', 'q', 1);
INSERT INTO task (id, phase_id, name, status, created_at) VALUES
    ('T', 'PH', 'Login form', 'review', '2026-01-01T00:00:00.000Z'),
    ('U', 'PH', 'Login "page"', 'review', '2026-01-01T00:00:00.000Z'),
    ('D', 'PH', 'Logout', 'done', '2026-01-01T00:00:00.000Z'),
    ('Z', 'QH', 'Login Q', 'review', '2026-01-01T00:00:00.000Z');
INSERT INTO ticket_receipt (id, task_id, project_id, trigger, built_at, judge, content_hash, touched_json,
    explained_json, unexplained_json, facts_json, detector_json, sources_json, proposal, sections_json) VALUES
    ('RT', 'T', 'P', 'review', '2026-03-01T00:00:00.000Z', 'j', 'h', '[]', '{}', '[]', '[]', '[]', '{}', 'review',
     '{"this_ticket":["src/a.rs","src/b.rs"],"vcs_count":0,"other":[],"unverified":[]}'),
    ('RU', 'U', 'P', 'review', '2026-03-02T00:00:00.000Z', 'j', 'h', '[]', '{}', '[]', '[]', '[]', '{}', 'review',
     '{"this_ticket":["src/a.rs"],"vcs_count":0,"other":[],"unverified":[]}');
INSERT INTO receipt_zerk_check (receipt_id, verdict, files_json, checked_at) VALUES
    ('RT', 'off_plan', '{"src/a.rs":0.8}', '2026-03-02T00:00:00.000Z');
)sql";

// The fixture seeds tickets that differ in one respect each, so that an answer shows which rule
// kept a ticket in or out. get() sends the requests, and claim_hash() takes the hash from the
// pending list for use in the candidates route, so the tests need no hash written into them.
class ClaimsPendingRoutesTest : public ::testing::Test {
protected:
    void SetUp() override {
        state_ = testing::test_state_with_main_db(kClaimSeed);
        router_ = build_router(state_);
    }
    // The path may carry a query string, which is sent on unchanged.
    Response get(const std::string& path) {
        return testing::run(router_, testing::make_request("GET", "/api/v1/internal" + path,
                                                           {{"X-Kestrune-Local-Token", kTestToken}}));
    }
    // The hash of T's one claim, as the pending list gives it.
    std::string claim_hash() {
        // The hash is cut from the raw text: the 64 characters after the marker. Without a pending
        // claim the marker is absent and the result is empty, which is why the list test checks
        // the length before it builds its expected answer.
        const std::string body = get("/projects/P/claims/pending").http.body;
        const std::string marker = R"("claim_hashes":[")";
        const auto at = body.find(marker);
        return at == std::string::npos ? "" : body.substr(at + marker.size(), 64);
    }

    std::shared_ptr<app::AppState> state_;
    Router router_;
};

TEST_F(ClaimsPendingRoutesTest, ListsTicketsWithClaimsWaitingForLabels) {
    Response pending = get("/projects/P/claims/pending");
    ASSERT_EQ(pending.status(), 200) << pending.http.body;
    EXPECT_EQ(*pending.http.headers.find("content-type"), "application/json");
    const std::string hash = claim_hash();
    ASSERT_EQ(hash.size(), 64u) << pending.http.body;
    // Only T is listed. U is in review with a receipt too, but no check was stored for that
    // receipt, and D has no receipt at all. An unknown project gives an empty list, not a 404.
    EXPECT_EQ(pending.http.body,
              R"({"tickets":[{"task_id":"T","receipt_id":"RT","claim_hashes":[")" + hash + R"("],"alerted":false}]})");
    EXPECT_EQ(get("/projects/nope/claims/pending").http.body, R"({"tickets":[]})");
}

TEST_F(ClaimsPendingRoutesTest, OffersSiblingsAndNameMatches) {
    // U is a sibling because its receipt shares src/a.rs with T's claim; src/b.rs is T's alone and
    // is not in shared_paths. The search ignores case, so LOG fits U's name as well, but U is
    // given once, as a sibling, and matches stays empty. Logout fits too and is still not offered.
    Response offered = get("/tasks/T/belongs-candidates?hash=" + claim_hash() + "&q=LOG");
    ASSERT_EQ(offered.status(), 200) << offered.http.body;
    EXPECT_EQ(offered.http.body,
              R"({"siblings":[{"task_id":"U","name":"Login \"page\"","status":"review","shared_paths":["src/a.rs"],)"
              R"("same_blob":false}],"matches":[]})");
    // Without a hash there is no claim to find siblings for, so U now comes as a name match with
    // no shared paths. T itself and Z of the other project also have "Login" in their names and
    // are left out.
    EXPECT_EQ(get("/tasks/T/belongs-candidates?q=login").http.body,
              R"({"siblings":[],"matches":[{"task_id":"U","name":"Login \"page\"","status":"review",)"
              R"("shared_paths":[],"same_blob":false}]})");
}

// The two refusals differ in form: the unknown task gets the JSON error object, the repeated
// parameter a plain text. A repeated q is refused, so neither value silently wins.
TEST_F(ClaimsPendingRoutesTest, RefusesAnUnknownTaskAndARepeatedParameter) {
    Response missing = get("/tasks/nope/belongs-candidates");
    EXPECT_EQ(missing.status(), 404);
    EXPECT_EQ(missing.http.body, R"({"error":{"code":"NOT_FOUND","message":"task nope not found"}})");
    Response twice = get("/tasks/T/belongs-candidates?q=a&q=b");
    EXPECT_EQ(twice.status(), 400);
    EXPECT_EQ(twice.http.body, "Failed to deserialize query string: duplicate field `q`");
}

}  // namespace
}  // namespace kestrune::api::handlers
