// The decision-log routes of both sets through the real router: the logged record, the refusals
// of each set, the edit's forbids check, and pages that keep decisions of one millisecond.
#include "api/handlers/decision.hpp"

#include "api/plan_routes_fixture.hpp"

namespace kestrune::api::testing {
namespace {

// The tests log, edit, delete and page through decisions over HTTP, then count rows in
// decision_log and sync_op to see what each request really stored. Every test starts from a phase
// and a task in each of the projects P and Q, which lets a request name a task its project does
// not own. The refusals are a table of cases run in one loop, with a final count showing that none
// of them left a row.
class DecisionRoutesTest : public PlanRoutesTest {
protected:
    // A task reaches its project only through its phase, so both rows are needed for tP to belong
    // to P and tQ to Q. The base set-up must have run before exec.
    void SetUp() override {
        PlanRoutesTest::SetUp();
        exec("INSERT INTO phase (id, project_id, name, phase_order) VALUES ('phP', 'P', 'p', 1), ('phQ', 'Q', 'q', 1);"
             "INSERT INTO task (id, phase_id, name) VALUES ('tP', 'phP', 't'), ('tQ', 'phQ', 't');");
    }
    // A refused creation is recorded as a failure, but the test goes on.
    std::string create(const std::string& body) {
        Response created = internal("POST", "/decision", body);
        EXPECT_EQ(created.status(), 201) << created.http.body;
        return json_of(created).value("id", "");
    }
};

TEST_F(DecisionRoutesTest, CreateEditAndDeleteThroughThePage) {
    Response created = internal("POST", "/decision", R"({"project_id":"P","decision":"Use SQLite","rationale":"small"})");
    ASSERT_EQ(created.status(), 201) << created.http.body;
    const auto decision = nlohmann::ordered_json::parse(created.http.body);
    std::vector<std::string> members;
    for (const auto& [key, _] : decision.items()) members.push_back(key);
    EXPECT_EQ(members, (std::vector<std::string>{"id", "project_id", "task_id", "decision", "rationale",
                                                 "alternatives_considered", "made_by", "agent_name", "created_at",
                                                 "forbids"}));
    // These are the defaults for members the request left out. forbids is a string that holds JSON
    // text, not a JSON array.
    EXPECT_EQ(decision["forbids"], "[]");
    EXPECT_EQ(decision["made_by"], "user");
    EXPECT_TRUE(decision["task_id"].is_null());
    const std::string id = decision["id"];
    // The creation writes one sync_op row; the later count of 2 builds on this one.
    EXPECT_EQ(count("SELECT count(*) FROM sync_op WHERE entity = 'decision'"), 1);

    // [1] is a valid JSON array, so this refusal comes from the type of its element.
    Response refused = internal("PUT", "/decision/" + id, R"({"forbids":"[1]"})");
    EXPECT_EQ(refused.status(), 400);
    EXPECT_EQ(refused.http.body, error_body("VALIDATION_ERROR", "forbids must be a JSON array of strings"));
    // The id does not exist either, yet the answer is about forbids: the value is checked before
    // the decision is looked up.
    EXPECT_EQ(internal("PUT", "/decision/nope", R"({"forbids":"not json"})").http.body,
              error_body("VALIDATION_ERROR", "forbids must be a JSON array of strings"));

    // An edit changes only the members it names: decision keeps its text, and forbids is kept as
    // sent, not re-serialised to ["orm"].
    Response edited = internal("PUT", "/decision/" + id, R"({"forbids":"[ \"orm\" ]","rationale":"tiny"})");
    ASSERT_EQ(edited.status(), 200) << edited.http.body;
    EXPECT_EQ(json_of(edited)["forbids"], R"([ "orm" ])") << "stored with its own spacing";
    EXPECT_EQ(json_of(edited)["decision"], "Use SQLite");
    // An empty edit still answers with the full current record, and the count stays at 2: one for
    // the creation and one for the real edit.
    EXPECT_EQ(internal("PUT", "/decision/" + id, "{}").http.body, edited.http.body);
    EXPECT_EQ(count("SELECT count(*) FROM sync_op WHERE entity = 'decision'"), 2) << "an empty edit records nothing";

    // The same path is refused when sent with page(false), while the helper's request just below
    // gets 204.
    EXPECT_EQ(send("DELETE", "/api/v1/internal/decision/" + id, page(false)).status(), 403);
    Response removed = internal("DELETE", "/decision/" + id);
    EXPECT_EQ(removed.status(), 204);
    EXPECT_EQ(removed.http.body, "");
    EXPECT_EQ(internal("GET", "/decision/" + id).http.body, error_body("NOT_FOUND", "decision not found: " + id));
}

TEST_F(DecisionRoutesTest, RefusalsOfThePageAndOfAgents) {
    // agent selects the route set. token is read only for agent cases, so page cases leave it
    // empty.
    struct Case {
        const char* name;
        bool agent;
        std::string token, body;
        int status;
        std::string answer;
    };
    const Case cases[] = {
        {"decision over 10000 bytes", false, "",
         nlohmann::json{{"project_id", "P"}, {"decision", std::string(10001, 'd')}, {"rationale", std::string(50001, 'r')}}.dump(),
         400, error_body("VALIDATION_ERROR", "decision exceeds maximum size of 10000 bytes")},
        {"capitalised made_by", false, "", R"({"project_id":"P","decision":"d","rationale":"r","made_by":"Agent"})", 400,
         error_body("VALIDATION_ERROR", "invalid made_by 'Agent': must be 'user' or 'agent'")},
        {"unknown project", false, "", R"({"project_id":"nope","decision":"d","rationale":"r"})", 404,
         error_body("NOT_FOUND", "project not found: nope")},
        {"unknown task", false, "", R"({"project_id":"P","task_id":"nope","decision":"d","rationale":"r"})", 404,
         error_body("NOT_FOUND", "task not found: nope")},
        {"another project's id", true, kTokenP,
         nlohmann::json{{"project_id", "Q"}, {"decision", std::string(10001, 'd')}, {"rationale", "r"}}.dump(), 403,
         error_body("FORBIDDEN", "project token does not match requested project")},
        {"an agent logging as the user", true, kTokenP, R"({"project_id":"P","decision":"d","rationale":"r","made_by":"user"})",
         400, error_body("VALIDATION_ERROR", "invalid made_by 'user': an agent logs its decisions as 'agent'")},
        {"a task of another project", true, kTokenP, R"({"project_id":"P","task_id":"tQ","decision":"d","rationale":"r"})",
         404, error_body("NOT_FOUND", "task tQ not found")},
        {"a name with a bidi control", true, kTokenP,
         R"({"project_id":"P","decision":"d","rationale":"r","agent_name":"claude\u202e"})", 400,
         error_body("VALIDATION_ERROR", "agent_name must not contain line-separator or bidi characters")},
        {"a name with a control character", true, kTokenP,
         R"({"project_id":"P","decision":"d","rationale":"r","agent_name":"a\u0007"})", 400,
         error_body("VALIDATION_ERROR", "agent_name must be at most 256 bytes with no control characters")},
        {"a name with a line separator", true, kTokenP,
         R"({"project_id":"P","decision":"d","rationale":"r","agent_name":"a\u2028b"})", 400,
         error_body("VALIDATION_ERROR", "agent_name must not contain line-separator or bidi characters")},
    };
    for (const Case& c : cases) {
        Response answered = c.agent ? mcp("POST", c.token, "/decision", c.body) : internal("POST", "/decision", c.body);
        EXPECT_EQ(answered.status(), c.status) << c.name << ": " << answered.http.body;
        EXPECT_EQ(answered.http.body, c.answer) << c.name;
    }
    // The table starts empty, so zero rows means that no refused request wrote before failing.
    EXPECT_EQ(count("SELECT count(*) FROM decision_log"), 0);
}

TEST_F(DecisionRoutesTest, AnAgentsDecisionIsTheAgentsWhateverItsHeaderSays) {
    // The header claims a user, but both the record's made_by and the actor in sync_op must say
    // agent. The body leaves made_by out, so the route supplies it.
    Response created = mcp("POST", kTokenP, "/decision",
                           R"({"project_id":"P","task_id":"tP","decision":"d","rationale":"r","agent_name":"claude"})",
                           {{"X-Kestrune-Actor", "user:me"}});
    ASSERT_EQ(created.status(), 201) << created.http.body;
    EXPECT_EQ(json_of(created)["made_by"], "agent");
    EXPECT_EQ(json_of(created)["task_id"], "tP");
    EXPECT_EQ(count("SELECT count(*) FROM sync_op WHERE entity = 'decision' AND actor = 'agent'"), 1);

    // The path names no project: the token selects it. Q's token must therefore not see the
    // decision just logged for P.
    Response listed = mcp("GET", kTokenQ, "/project/decisions");
    ASSERT_EQ(listed.status(), 200);
    EXPECT_EQ(listed.http.body, R"({"data":[],"next_cursor":null,"has_more":false})");
}

TEST_F(DecisionRoutesTest, PagesKeepDecisionsOfOneMillisecond) {
    // The raw string is closed and reopened around the number, so i = 0 sends the decision "d0".
    for (int i = 0; i < 5; ++i) create(R"({"project_id":"P","decision":"d)" + std::to_string(i) + R"(","rationale":"r"})");
    // d1, d2 and d3 now share one creation time, while d0 and d4 keep their later ones. Pages of
    // two run newest first, so the second page ends inside the tied group. A cursor holding only
    // the time would then skip the third tied decision or repeat the others.
    exec("UPDATE decision_log SET created_at = '2025-01-01T00:00:00.000Z' WHERE decision IN ('d1', 'd2', 'd3');");
    std::vector<std::string> seen;
    std::string after;
    // Five decisions need three pages of two; the bound of ten ends the loop if has_more never
    // turns false.
    for (int guard = 0; guard < 10; ++guard) {
        Response listed = internal("GET", "/project/P/decisions?limit=2" + after);
        ASSERT_EQ(listed.status(), 200) << listed.http.body;
        const auto page = json_of(listed);
        for (const auto& decision : page["data"]) seen.push_back(decision["decision"]);
        if (!page["has_more"].get<bool>()) break;
        after = "&after=" + page["next_cursor"].get<std::string>();
    }
    // Sorting removes the page order from the comparison. A skipped or repeated decision still
    // fails, because the whole list is compared.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"d0", "d1", "d2", "d3", "d4"}));
    // An older client's bare creation time: the decisions strictly before it.
    const auto older = json_of(internal("GET", "/project/P/decisions?after=2025-06-01T00:00:00.000Z"));
    // Only the three decisions moved to January 2025 are older than the given time; d0 and d4
    // carry the time of the test run.
    EXPECT_EQ(older["data"].size(), 3u);
}

}  // namespace
}  // namespace kestrune::api::testing
