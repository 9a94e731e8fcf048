// The search and staleness routes through the real router: nodes written through the context-node
// routes are indexed, the internal route's scopes and refusals, the MCP route's token project with
// active nodes only, and the staleness record with its warning.
#include "api/handlers/search.hpp"

#include "api/plan_routes_fixture.hpp"

namespace kestrune::api::testing {
namespace {

// Adds node creation and order-free comparison of hits to the inherited internal and mcp calls,
// which reach the two route sets.
class SearchRoutesTest : public PlanRoutesTest {
protected:
    // Name and content are pasted into the JSON text unescaped, so callers must pass neither
    // quotes nor backslashes. A failed creation is reported but does not stop the test; the id is
    // "" when the answer has none.
    std::string create_node(const std::string& project, const std::string& name, const std::string& content) {
        Response created = internal("POST", "/context-nodes",
                                    R"({"project_id":")" + project + R"(","name":")" + name +
                                        R"(","type":"spec","scope_level":"project","content":")" + content + R"("})");
        EXPECT_EQ(created.status(), 201) << created.http.body;
        return json_of(created).value("id", "");
    }
    // Sorting makes the comparison about which nodes were found, not how they rank. Duplicates are
    // kept, so a node returned twice fails the test.
    static std::vector<std::string> ids(const nlohmann::json& hits) {
        std::vector<std::string> out;
        for (const auto& hit : hits) out.push_back(hit.value("entity_id", ""));
        std::sort(out.begin(), out.end());
        return out;
    }
    static std::vector<std::string> sorted(std::vector<std::string> values) {
        std::sort(values.begin(), values.end());
        return values;
    }
};

TEST_F(SearchRoutesTest, NodesWrittenThroughTheRoutesAreFoundAndInactiveOnesOnlyInternally) {
    const std::string active = create_node("P", "Gateway", "The API gateway routes requests.");
    const std::string retired = create_node("P", "Old gateway", "Retired gateway notes.");
    const std::string other = create_node("Q", "Q gateway", "Other gateway.");
    // The node is made inactive by SQL, without a route call that could announce the change. The
    // internal search must still return it and the MCP search must leave it out.
    exec("UPDATE context_node SET active = 0 WHERE id = '" + retired + "';");

    Response scoped = internal("GET", "/search?q=gateway&project_id=P");
    ASSERT_EQ(scoped.status(), 200) << scoped.http.body;
    EXPECT_EQ(*scoped.http.headers.find("Content-Type"), "application/json");
    const auto hits = json_of(scoped);
    EXPECT_EQ(ids(hits), sorted({active, retired}));
    std::vector<std::string> members;
    // nlohmann::json iterates an object in key order, so the expected names are alphabetical. The
    // comparison is exact: an additional member in a hit fails it as surely as a missing one.
    for (const auto& [key, value] : hits[0].items()) members.push_back(key);
    EXPECT_EQ(members, (std::vector<std::string>{"content", "entity_id", "entity_type", "name"}));
    EXPECT_EQ(hits[0].value("entity_type", ""), "context_node");

    EXPECT_EQ(ids(json_of(internal("GET", "/search?q=gateway"))), sorted({active, retired, other}));
    // The token's project only, active nodes only; a project_id in the query plays no part.
    EXPECT_EQ(ids(json_of(mcp("GET", kTokenP, "/search?q=gateway&project_id=Q"))), std::vector<std::string>{active});
    // The same query with the other token finds only the other project's node, so the scope
    // follows the token.
    EXPECT_EQ(ids(json_of(mcp("GET", kTokenQ, "/search?q=gateway"))), std::vector<std::string>{other});

    // An update replaces the entry; a deletion through the route removes it.
    Response updated = internal("PUT", "/context-nodes/" + active, R"({"content":"Now about quasars."})");
    ASSERT_EQ(updated.status(), 200) << updated.http.body;
    // The new word occurs only in the updated content, so this hit proves that the update reached
    // the index.
    EXPECT_EQ(ids(json_of(internal("GET", "/search?q=quasars&project_id=P"))), std::vector<std::string>{active});
    ASSERT_EQ(internal("DELETE", "/context-nodes/" + active).status(), 204);
    // The raw text is compared: no hits means an empty array, not null and not a 404.
    EXPECT_EQ(internal("GET", "/search?q=quasars&project_id=P").http.body, "[]");
}

TEST_F(SearchRoutesTest, QueryChecksAndEmptyAnswers) {
    create_node("P", "Gateway", "gateway");
    struct Case {
        std::string target;
        int status;
        std::string body;  // "" = not checked
    };
    // An empty q is refused, but three encoded blanks pass that check and find nothing. The
    // quotes, NEAR(...), "col:x" and "*" are full-text query syntax; taken from a caller they must
    // not turn into a query error, so both rows expect 200. An unknown project is an empty answer,
    // whereas an empty project_id is a 400.
    const std::vector<Case> cases = {
        {"/search?q=", 400, error_body("VALIDATION_ERROR", "query parameter 'q' is required")},
        {"/search?q=&project_id=", 400, error_body("VALIDATION_ERROR", "query parameter 'q' is required")},
        {"/search?q=gateway&project_id=", 400,
         error_body("VALIDATION_ERROR", "query parameter 'project_id' must not be empty")},
        {"/search?q=%20%20%20", 200, "[]"},
        {"/search?q=gateway&project_id=nowhere", 200, "[]"},
        {"/search?q=%22gate%22way%22%20%22", 200, ""},
        {"/search?q=NEAR(a%20b)%20col:x%20*", 200, "[]"},
        {"/search", 400, ""},
    };
    for (const auto& c : cases) {
        Response answer = internal("GET", c.target);
        EXPECT_EQ(answer.status(), c.status) << c.target << " " << answer.http.body;
        // Rows with an empty body fix the status only, for example the request without any q
        // parameter.
        if (!c.body.empty()) {
            EXPECT_EQ(answer.http.body, c.body) << c.target;
        }
    }
    Response mcp_empty = mcp("GET", kTokenP, "/search?q=");
    EXPECT_EQ(mcp_empty.status(), 400);
    EXPECT_EQ(mcp_empty.http.body, error_body("VALIDATION_ERROR", "query parameter 'q' is required"));
}

TEST_F(SearchRoutesTest, AtMostTwentyHits) {
    exec("INSERT INTO phase (id, project_id, name, phase_order) VALUES ('ph', 'P', 'p', 1);");
    // The names run from "Zebra 0" to "Zebra 24", so 25 nodes match and the limit has to cut five.
    // Both route sets must apply it.
    for (int i = 0; i < 25; ++i) create_node("P", "Zebra " + std::to_string(i), "stripes");
    EXPECT_EQ(json_of(internal("GET", "/search?q=zebra&project_id=P")).size(), 20u);
    EXPECT_EQ(json_of(mcp("GET", kTokenP, "/search?q=zebra")).size(), 20u);
}

TEST_F(SearchRoutesTest, StalenessOfAProjectWithoutActiveNodes) {
    const std::string expected =
        R"({"index_as_of":null,"index_age_days":null,"pending_changes":0,"stale":true,"reasons":["map is empty"],)"
        R"("warning":"⚠ Spec map may be stale: map is empty. Treat suggested starts as hints and verify against the code."})";
    Response empty = mcp("GET", kTokenP, "/project/staleness");
    ASSERT_EQ(empty.status(), 200) << empty.http.body;
    // Both sides are parsed first, so member order and spacing do not matter here. The age and
    // date are null because there is no node to take them from.
    EXPECT_EQ(nlohmann::json::parse(empty.http.body), nlohmann::json::parse(expected));
    // Unlike the search route, this one looks at project_id: naming the token's own project is
    // accepted, while another project, or an empty value, is refused below.
    EXPECT_EQ(mcp("GET", kTokenP, "/project/staleness?project_id=P").status(), 200);

    const std::string forbidden = error_body("FORBIDDEN", "project token does not match requested project");
    for (const char* target : {"/project/staleness?project_id=", "/project/staleness?project_id=Q"}) {
        Response refused = mcp("GET", kTokenP, target);
        EXPECT_EQ(refused.status(), 403) << target;
        EXPECT_EQ(refused.http.body, forbidden) << target;
    }

    // A single new node is enough to clear the state: the age becomes 0 days, the reasons are
    // empty and the warning turns from text to null.
    create_node("P", "Fresh", "fresh node");
    const auto fresh = json_of(mcp("GET", kTokenP, "/project/staleness"));
    EXPECT_FALSE(fresh["stale"].get<bool>());
    EXPECT_EQ(fresh["index_age_days"], 0);
    EXPECT_TRUE(fresh["warning"].is_null());
    EXPECT_TRUE(fresh["reasons"].empty());
}

}  // namespace
}  // namespace kestrune::api::testing
