// The context pointers through the real router: the agents' MCP route and the page's agent map
// answer the same record, with spec and code starts, the project map and the staleness; the
// token and intent refusals come before any database work.
#include "api/handlers/context_node_mcp.hpp"

#include "api/plan_routes_fixture.hpp"

namespace kestrune::api::testing {
namespace {

// The tests seed the fixture's database through the create route or raw SQL, send GET requests
// through the agents' and the page's helpers, and compare the JSON that comes back. Answers are
// parsed as ordered JSON where member order is part of the check. The refusal test disables the
// storage in two stages, so the status code shows how far a request got; its steps depend on their
// order, and nothing restores the tables. The constant below is already percent-encoded because it
// is pasted straight into query strings.
constexpr std::string_view kIntent = "Fix%20the%20API-gateway%20routing";

class ContextPointersRoutesTest : public PlanRoutesTest {
protected:
    // The arguments are spliced into the JSON text unescaped, so a caller must pass text that is
    // already valid inside a JSON string. A failed creation is reported but does not stop the
    // test.
    std::string create_node(const std::string& name, const std::string& scope_level, const std::string& content) {
        Response created = internal("POST", "/context-nodes",
                                    R"({"project_id":"P","name":")" + name + R"(","type":"spec","scope_level":")" +
                                        scope_level + R"(","content":")" + content + R"("})");
        EXPECT_EQ(created.status(), 201) << created.http.body;
        return json_of(created).value("id", "");
    }
    // Taking ordered_json keeps the members in the order of the answer; plain nlohmann::json would
    // sort them and hide a changed order.
    static std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
        std::vector<std::string> keys;
        for (const auto& [key, _] : object.items()) keys.push_back(key);
        return keys;
    }
};

TEST_F(ContextPointersRoutesTest, BothRoutesAnswerTheAgentMapWithSpecAndCodeStarts) {
    // The doubled backslash sends the JSON escape \n, so the stored content has two lines. The
    // summary expected further down is the first line alone, without "More.".
    const std::string gateway = create_node("Gateway", "feature", "The API gateway routes requests.\\nMore.");
    const std::string style = create_node("Style", "project", "Short names.");
    exec("INSERT INTO file_mapping (project_id, glob_pattern, context_node_id) VALUES ('P', 'src/gateway/**', '" +
         gateway + "');"
         "INSERT INTO topology_node (id, project_id, kind, name, source_file) VALUES "
         "('code1', 'P', 'module', 'router', 'src/gateway/router.rs'), "
         "('code2', 'P', 'module', 'other', 'src/other.rs');");

    Response mcp_answer = mcp("GET", kTokenP, "/context-pointers?project_id=P&scope=" + std::string(kIntent));
    ASSERT_EQ(mcp_answer.status(), 200) << mcp_answer.http.body;
    const auto map = nlohmann::ordered_json::parse(mcp_answer.http.body);
    EXPECT_EQ(keys_of(map), (std::vector<std::string>{"project_map", "suggested_starts", "staleness", "warning",
                                                      "hidden_count"}));
    EXPECT_EQ(map["project_map"]["mode"], "full");
    // The size is asserted, not just expected, because the next lines index into the array.
    ASSERT_EQ(map["project_map"]["entries"].size(), 2u);
    EXPECT_EQ(keys_of(map["project_map"]["entries"][0]),
              (std::vector<std::string>{"id", "name", "kind", "scope_level", "summary", "approx_tokens", "updated_at"}));
    EXPECT_EQ(map["project_map"]["entries"][0]["summary"], "The API gateway routes requests.");

    const auto& starts = map["suggested_starts"];
    // One spec start and one code start: neither the Style node nor code2 is suggested for this
    // intent.
    ASSERT_EQ(starts.size(), 2u) << starts.dump();
    EXPECT_EQ(keys_of(starts[0]), (std::vector<std::string>{"id", "graph", "kind", "name", "summary", "score"}));
    EXPECT_EQ(starts[0]["id"], gateway);
    EXPECT_EQ(starts[0]["graph"], "spec");
    EXPECT_TRUE(starts[0]["score"].is_number());
    // A code start has the same members as a spec start, but its summary and score are null.
    // Comparing the dump checks order and nulls together.
    EXPECT_EQ(starts[1].dump(),
              R"({"id":"code1","graph":"code","kind":"module","name":"router","summary":null,"score":null})");

    EXPECT_EQ(keys_of(map["staleness"]),
              (std::vector<std::string>{"index_as_of", "index_age_days", "pending_changes", "stale", "reasons"}));
    EXPECT_EQ(map["staleness"]["stale"], false);
    EXPECT_EQ(map["warning"], nullptr);
    EXPECT_EQ(map["hidden_count"], 0);

    Response page_answer = internal("GET", "/project/P/agent-map?intent=" + std::string(kIntent));
    ASSERT_EQ(page_answer.status(), 200) << page_answer.http.body;
    // Comparing raw bytes also catches differences in member order or number format that a parsed
    // comparison could miss.
    EXPECT_EQ(page_answer.http.body, mcp_answer.http.body);
    (void)style;
}

TEST_F(ContextPointersRoutesTest, MapFiltersAndHiddenNodesFromTheQuery) {
    create_node("Gateway", "feature", "gateway");
    // With no filter this node is left out of the entries but still counted as hidden.
    exec("INSERT INTO context_node (id, project_id, name, type, scope_level, content) VALUES "
         "('lock', 'P', 'yarn.lock', 'standard', 'project', 'x');");
    const struct {
        std::string query;
        std::size_t entries;
        int hidden;
    } cases[] = {
        {"", 1, 1},
        {"&include_hidden=true", 2, 1},
        {"&map_kind=standard&include_hidden=true", 1, 1},
        {"&map_scope_level=feature", 1, 0},
    };
    // hidden_count does not drop when include_hidden shows the node: the second case has 2 entries
    // and still 1 hidden. A map filter does apply to the count, so map_scope_level=feature
    // excludes the project-level yarn.lock and gives 0.
    for (const auto& c : cases) {
        Response answer = mcp("GET", kTokenP, "/context-pointers?project_id=P&scope=gateway" + c.query);
        ASSERT_EQ(answer.status(), 200) << c.query << answer.http.body;
        const auto map = json_of(answer);
        EXPECT_EQ(map["project_map"]["entries"].size(), c.entries) << c.query;
        EXPECT_EQ(map["hidden_count"], c.hidden) << c.query;
    }
    // The flag accepts true, but yes is refused instead of being read as false. The line after it
    // shows that scope is required.
    EXPECT_EQ(mcp("GET", kTokenP, "/context-pointers?project_id=P&scope=x&include_hidden=yes").status(), 400);
    EXPECT_EQ(mcp("GET", kTokenP, "/context-pointers?project_id=P").status(), 400);
}

TEST_F(ContextPointersRoutesTest, RefusalsComeBeforeTheDatabase) {
    // Without the node table a resolution that ran would fail; the token's own project still
    // resolves, so only the refusal can answer.
    exec("PRAGMA foreign_keys = OFF; DROP TABLE context_node; PRAGMA foreign_keys = ON;");
    const std::string mismatch = error_body("FORBIDDEN", "project token does not match requested project");
    // The project id is compared exactly: an empty value is a mismatch and not an omission, and
    // lower-case p is not P.
    for (const char* target : {"/context-pointers?project_id=Q&scope=x", "/context-pointers?project_id=&scope=x",
                               "/context-pointers?project_id=p&scope=x"}) {
        Response answer = mcp("GET", kTokenP, target);
        EXPECT_EQ(answer.status(), 403) << target;
        EXPECT_EQ(answer.http.body, mismatch) << target;
    }
    // This is the control: with the matching project the request gets past the token check and
    // fails on the dropped table.
    EXPECT_EQ(mcp("GET", kTokenP, "/context-pointers?project_id=P&scope=x").status(), 500);

    // With the main database gone, an agent map that reached for it would answer 503.
    state_->db.reset();
    // 4001 bytes is one over the limit, and 400 instead of 503 shows that the length is checked
    // first.
    Response long_intent = internal("GET", "/project/P/agent-map?intent=" + std::string(4001, 'a'));
    EXPECT_EQ(long_intent.status(), 400);
    EXPECT_EQ(long_intent.http.body, error_body("VALIDATION_ERROR", "intent is over 4000 bytes"));
}

TEST_F(ContextPointersRoutesTest, AgentMapIntentLimitAndUnknownProject) {
    // Exactly 4000 bytes must pass the length check, so the answer depends on the project alone:
    // 404 for nope, 200 for P.
    const std::string limit(4000, 'a');
    const struct {
        std::string target;
        int status;
        std::string message;
    } cases[] = {
        {"/project/nope/agent-map?intent=" + limit, 404, "project not found: nope"},
        {"/project/nope/agent-map", 404, "project not found: nope"},
        {"/project/P/agent-map?intent=" + limit, 200, ""},
        {"/project/P/agent-map", 200, ""},
    };
    for (const auto& c : cases) {
        Response answer = internal("GET", c.target);
        // The target is cut to 60 characters so that a failure message does not print the
        // 4000-byte intent.
        EXPECT_EQ(answer.status(), c.status) << c.target.substr(0, 60);
        if (c.status != 200) {
            EXPECT_EQ(answer.http.body, error_body("NOT_FOUND", c.message));
            continue;
        }
        const auto map = json_of(answer);
        EXPECT_TRUE(map["suggested_starts"].empty());
        // This test creates no nodes, so the map has no entries. That alone makes it stale, and
        // the same reason is quoted inside the warning.
        EXPECT_EQ(map["staleness"]["reasons"], nlohmann::json::array({"map is empty"}));
        EXPECT_EQ(map["warning"],
                  "⚠ Spec map may be stale: map is empty. Treat suggested starts as hints and verify against the code.");
    }
}

}  // namespace
}  // namespace kestrune::api::testing
