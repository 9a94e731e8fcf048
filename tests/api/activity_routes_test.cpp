// The activity routes through the real router: a project's sessions with their tickets, one
// session's rows newest first with dismissed risks marked, and the project's dismissed risks.
#include "api/handlers/activity.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/api_test_support.hpp"
#include "api/routes.hpp"

namespace kestrune::api::handlers {
namespace {

using nlohmann::json;
using testing::kTestToken;

// Two sessions of P (s-new seen last, s-old with a ticketed write) and one of Q, whose rows must
// never show up under P. The dismissed note shares its stamp with no utterance; the risk action
// of 10:00:02 has a note of the same stamp and span.
constexpr const char* kActivitySeed = R"sql(
INSERT INTO project (id, name, goal_statement) VALUES ('P', 'Project', 'g'), ('Q', 'Other', 'g');
INSERT INTO phase (id, project_id, name, phase_order) VALUES ('ph', 'P', 'Phase', 1);
INSERT INTO task (id, phase_id, name) VALUES ('t1', 'ph', 'Login form');
INSERT INTO agent_session (id, project_id, agent, first_seen, last_seen) VALUES
  ('s-old', 'P', 'claude', '2026-01-01T09:00:00.000Z', '2026-01-01T10:00:05.000Z'),
  ('s-new', 'P', 'codex', '2026-01-01T11:00:00.000Z', '2026-01-01T11:00:00.000Z'),
  ('s-q', 'Q', 'claude', '2026-01-01T12:00:00.000Z', '2026-01-01T12:00:00.000Z');
INSERT INTO session_touch (id, session_id, project_id, path, tool, ts) VALUES
  ('tc1', 's-old', 'P', 'src/a.ts', 'Edit', '2026-01-01T10:00:01.000Z'),
  ('tc2', 's-old', 'P', 'src/b.ts', 'Write', '2026-01-01T10:00:03.000Z'),
  ('tc3', 's-q', 'Q', 'src/q.ts', 'Edit', '2026-01-01T12:00:00.000Z');
INSERT INTO write_ledger (id, project_id, session_id, task_id_at_call, tool, path, blob_oid, kind, ts) VALUES
  ('w1', 'P', 's-old', 't1', 'Edit', 'src/a.ts', 'abc', 'file', '2026-01-01T10:00:01.000Z'),
  ('w2', 'P', 's-old', NULL, 'Bash', 'git push --force origin main', NULL, 'shell', '2026-01-01T10:00:02.000Z');
INSERT INTO session_utterance (id, project_id, session_id, source, class, span, paths_json, ts) VALUES
  ('u1', 'P', 's-old', 'command', 'risk_action', 'git push --force origin main', '[]', '2026-01-01T10:00:02.000Z'),
  ('u2', 'P', 's-old', 'tool_result', 'path_mention', 'see src/a.ts', '["src/a.ts"]', '2026-01-01T10:00:04.000Z');
INSERT INTO hook_trigger (id, project_id, session_id, kind, path, blob_oid, detail, ts) VALUES
  ('h1', 'P', 's-old', 'test_deleted', 'tests/a.test.ts', 'def', 'deleted', '2026-01-01T10:00:03.000Z');
INSERT INTO risk_scan_note (id, project_id, session_id, reason, span, ts) VALUES
  ('n1', 'P', 's-old', 'read_only', 'git push --force origin main', '2026-01-01T10:00:02.000Z'),
  ('n2', 'P', 's-old', 'not_head', 'git push --force origin feature', '2026-01-01T10:00:05.000Z'),
  ('n3', 'Q', 's-q', 'read_only', 'rm -rf build', '2026-01-01T12:00:00.000Z');
)sql";

// Each test gets a fresh fixture: SetUp seeds a new database from kActivitySeed and builds the
// router over it. The tests then read through get or get_json and reduce each returned list to its
// ids, so one comparison checks membership, count and order together.
class ActivityRoutesTest : public ::testing::Test {
protected:
    void SetUp() override {
        state_ = testing::test_state_with_main_db(kActivitySeed);
        router_ = build_router(state_);
    }

    // The target is appended to the internal prefix as it stands, query string included. The
    // request carries the local token and no UI capability, so the 200 answers also show that the
    // token alone is enough for these reads.
    Response get(const std::string& target) {
        return testing::run(router_, testing::make_request("GET", "/api/v1/internal" + target,
                                                           {{"X-Kestrune-Local-Token", kTestToken}}));
    }
    // The status check is an EXPECT because gtest's ASSERT macros need a function returning void.
    // After a wrong status the parse still runs: a JSON error body then usually fails at the
    // caller's .at(), and a plain-text one throws here, with the body already printed.
    json get_json(const std::string& target) {
        Response response = get(target);
        EXPECT_EQ(response.status(), 200) << response.http.body;
        return json::parse(response.http.body);
    }
    // Keeps the order of the answer, and at() throws when an item has no id, so a malformed row
    // fails the test instead of being skipped.
    static std::vector<std::string> ids(const json& items) {
        std::vector<std::string> out;
        for (const auto& item : items) out.push_back(item.at("id").get<std::string>());
        return out;
    }

    std::shared_ptr<app::AppState> state_;
    Router router_;
};

// s-new was last seen at 11:00:00 and s-old at 10:00:05, hence the order. s-q of project Q was
// seen at 12:00:00, so it would come first if the project filter were lost.
TEST_F(ActivityRoutesTest, SessionsOfTheProjectLatestFirstWithTheirTicket) {
    const json sessions = get_json("/agent-sessions?project_id=P").at("sessions");
    EXPECT_EQ(ids(sessions), (std::vector<std::string>{"s-new", "s-old"}));
    EXPECT_EQ(sessions[0].at("agent"), "codex");
    // s-new has no ledger rows, so its ticket is null. s-old has w1 with t1 and then a later w2
    // with a NULL task, and the answer must still be t1: a newer write without a ticket does not
    // hide an older one that has it.
    EXPECT_TRUE(sessions[0].at("ticket").is_null());
    EXPECT_EQ(sessions[1].at("ticket"), "t1");
    EXPECT_EQ(sessions[1].at("last_seen"), "2026-01-01T10:00:05.000Z");
}

TEST_F(ActivityRoutesTest, SessionActivityIsNewestFirstAndMarksDismissedRisks) {
    const json activity = get_json("/agent-sessions/s-old/activity");
    EXPECT_EQ(activity.at("session").at("project_id"), "P");
    // The stamps decide the order: tc2 is of 10:00:03 and tc1 of 10:00:01, w2 of 10:00:02 and w1
    // of 10:00:01. The seed inserts the older row first, so plain insertion order would fail here.
    EXPECT_EQ(ids(activity.at("touches")), (std::vector<std::string>{"tc2", "tc1"}));
    EXPECT_EQ(ids(activity.at("writes")), (std::vector<std::string>{"w2", "w1"}));
    EXPECT_EQ(activity.at("writes")[1].at("ticket"), "t1");
    EXPECT_EQ(ids(activity.at("triggers")), (std::vector<std::string>{"h1"}));

    // u1 has the same stamp and span as note n1, so it carries that note's reason, read_only. u2
    // matches no note and stays null. Its paths_json is stored as text and must come back as a
    // real JSON array.
    const json& utterances = activity.at("utterances");
    EXPECT_EQ(ids(utterances), (std::vector<std::string>{"u2", "u1"}));
    EXPECT_TRUE(utterances[0].at("dismissed_reason").is_null());
    EXPECT_EQ(utterances[0].at("paths"), json::array({"src/a.ts"}));
    EXPECT_EQ(utterances[1].at("class"), "risk_action");
    EXPECT_EQ(utterances[1].at("dismissed_reason"), "read_only");

    // The dismissed list does not depend on a matching utterance: n2 has none and is still listed,
    // while n1 appears both here and as the mark on u1.
    const json& dismissed = activity.at("dismissed_risks");
    EXPECT_EQ(ids(dismissed), (std::vector<std::string>{"n2", "n1"}));
    EXPECT_EQ(dismissed[0].at("reason"), "not_head");
    EXPECT_EQ(dismissed[0].at("span"), "git push --force origin feature");
}

TEST_F(ActivityRoutesTest, RiskNotesStayWithTheirProject) {
    EXPECT_EQ(ids(get_json("/risk-notes?project_id=P").at("risk_notes")), (std::vector<std::string>{"n2", "n1"}));
    EXPECT_EQ(ids(get_json("/risk-notes?project_id=Q").at("risk_notes")), (std::vector<std::string>{"n3"}));
    // s-q has one touch and no writes. The writes member must still be there as an empty list,
    // since at() throws on a missing key.
    const json other = get_json("/agent-sessions/s-q/activity");
    EXPECT_EQ(ids(other.at("touches")), (std::vector<std::string>{"tc3"}));
    EXPECT_TRUE(other.at("writes").empty());
}

// An unknown project or session is a 404, not an empty list, so a mistyped id can be told from a
// quiet project. A missing query parameter fails earlier, with a plain-text 400 instead of the
// JSON error form.
TEST_F(ActivityRoutesTest, UnknownOrMissingTargetsAreRefused) {
    struct Case {
        const char* target;
        int status;
        const char* body;
    };
    const Case cases[] = {
        {"/agent-sessions?project_id=nope", 404, R"({"error":{"code":"NOT_FOUND","message":"project not found: nope"}})"},
        {"/risk-notes?project_id=nope", 404, R"({"error":{"code":"NOT_FOUND","message":"project not found: nope"}})"},
        {"/agent-sessions/nope/activity", 404,
         R"({"error":{"code":"NOT_FOUND","message":"unknown agent session nope"}})"},
        {"/agent-sessions", 400, "Failed to deserialize query string: missing field `project_id`"},
    };
    for (const Case& c : cases) {
        Response response = get(c.target);
        EXPECT_EQ(response.status(), c.status) << c.target;
        EXPECT_EQ(response.http.body, c.body) << c.target;
    }
    // Built by hand because get always adds the token. Project P exists and the query is complete,
    // so the missing token is what causes the 401.
    Response no_token = testing::run(router_, testing::make_request("GET", "/api/v1/internal/agent-sessions?project_id=P"));
    EXPECT_EQ(no_token.status(), 401);
}

}  // namespace
}  // namespace kestrune::api::handlers
