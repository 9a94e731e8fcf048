// The context edge routes through the real router: a manual edge drawn and read back in its JSON
// form, the refusals and their exact answers (nothing written), the node's edge list in creation
// order from either end, and deletion of manual and automatic edges.
#include "api/handlers/context_edge.hpp"

#include "api/plan_routes_fixture.hpp"

namespace kestrune::api::testing {
namespace {

// Drives edge creation, listing and deletion through HTTP requests and then checks the tables
// behind them with SQL counts. SetUp lays down three nodes in project P and one in project Q; a
// test adds edges through create_edge or, where it needs a chosen id, origin or time, straight
// into the table. edge_rows and edge_ops count whole tables, so their numbers hold just for what
// the running test itself has caused.
class ContextEdgeRoutesTest : public PlanRoutesTest {
protected:
    // The base SetUp has to run first, since these rows belong to projects P and Q, which are not
    // inserted here. QN is the one node of Q and serves as the far end of a cross-project edge.
    void SetUp() override {
        PlanRoutesTest::SetUp();
        exec("INSERT INTO context_node (id, project_id, name, type, scope_level, content) VALUES "
             "('A', 'P', 'Checkout', 'rule', 'project', 't'), ('B', 'P', 'billing', 'spec', 'project', 't'), "
             "('C', 'P', 'Cart', 'spec', 'project', 't'), ('QN', 'Q', 'Other', 'spec', 'project', 't');");
    }
    // Hands back the raw response without checking it, so the same helper serves tests that need
    // the 201 and tests that read the new id.
    Response create_edge(const std::string& source, const std::string& target, const std::string& relationship) {
        return internal("POST", "/context-edges",
                        nlohmann::json{{"source_node_id", source}, {"target_node_id", target},
                                       {"relationship", relationship}}
                            .dump());
    }
    std::vector<std::string> edge_ids_of(const std::string& node) {
        Response listed = internal("GET", "/context-nodes/" + node + "/edges");
        // EXPECT rather than ASSERT: a fatal assertion returns without a value and does not
        // compile in a function that returns a vector.
        EXPECT_EQ(listed.status(), 200) << listed.http.body;
        std::vector<std::string> out;
        for (const auto& edge : json_of(listed)) out.push_back(edge["id"]);
        return out;
    }
    std::int64_t edge_rows() { return count("SELECT count(*) FROM context_edge"); }
    // Counts the recorded operations of any kind, create and delete alike.
    std::int64_t edge_ops() { return count("SELECT count(*) FROM sync_op WHERE entity = 'context_edge'"); }
};

TEST_F(ContextEdgeRoutesTest, AManualEdgeIsAnsweredAsStoredAndRecordedUnderTheSourceProject) {
    Response created = create_edge("A", "C", "related_to");
    ASSERT_EQ(created.status(), 201) << created.http.body;
    EXPECT_EQ(*created.http.headers.find("content-type"), "application/json");
    // ordered_json keeps the members in the order they were sent; plain json would sort the keys
    // and the order check below would prove nothing.
    const auto edge = nlohmann::ordered_json::parse(created.http.body);
    std::vector<std::string> members;
    for (const auto& [key, _] : edge.items()) members.push_back(key);
    EXPECT_EQ(members, (std::vector<std::string>{"id", "source_node_id", "target_node_id", "relationship", "origin",
                                                 "confidence", "last_verified_at", "signals_json", "created_at"}));
    EXPECT_EQ(edge["origin"], "manual");
    EXPECT_TRUE(edge["confidence"].is_null());
    EXPECT_TRUE(edge["last_verified_at"].is_null());
    EXPECT_EQ(edge["signals_json"], "{}");
    const std::string id = edge["id"];
    // Looks the row up by the answered time: a created_at made up for the answer, differing from
    // the stored one by even a millisecond, would find no row.
    EXPECT_EQ(count("SELECT count(*) FROM context_edge WHERE created_at = '" + edge["created_at"].get<std::string>() +
                    "'"),
              1)
        << "the answer is the row as stored";
    EXPECT_EQ(count("SELECT count(*) FROM sync_op WHERE entity = 'context_edge' AND kind = 'create' AND project_id = 'P' "
                    "AND entity_id = '" + id + "'"),
              1);
    // Compares raw text, so the list must render an edge byte for byte as the create answer did.
    // It works because this edge is the one edge touching A.
    EXPECT_EQ(internal("GET", "/context-nodes/A/edges").http.body, "[" + created.http.body + "]");
}

TEST_F(ContextEdgeRoutesTest, RefusalsAnswerTheirTextsAndWriteNothing) {
    // This edge is the one the last case collides with, and it is also the single row and
    // operation counted after the refusals.
    ASSERT_EQ(create_edge("A", "B", "depends_on").status(), 201);
    struct Case {
        const char* what;
        std::string body;
        int status;
        std::string code;
        std::string message;
    };
    // Builds the same body as create_edge, but as text, because the table holds finished bodies to
    // be posted later.
    auto body = [](const std::string& source, const std::string& target, const std::string& relationship) {
        return nlohmann::json{{"source_node_id", source}, {"target_node_id", target}, {"relationship", relationship}}
            .dump();
    };
    // Several cases fix the order of the checks. Equal ends are refused with 400 even when the id
    // names no node, so that check comes before the lookup. A target that exists in Q gives 400,
    // while one that exists nowhere gives 404.
    const Case cases[] = {
        {"a relationship in capitals", body("A", "C", "Depends_On"), 400, "VALIDATION_ERROR",
         "invalid relationship 'Depends_On': must be depends_on, conflicts_with, supersedes, or related_to"},
        {"equal ends", body("A", "A", "depends_on"), 400, "VALIDATION_ERROR",
         "self-edge rejected: source and target are the same node (A)"},
        {"equal ends of no node", body("nope", "nope", "depends_on"), 400, "VALIDATION_ERROR",
         "self-edge rejected: source and target are the same node (nope)"},
        {"a source that names no node", body("nope", "A", "depends_on"), 404, "NOT_FOUND",
         "context_node not found: nope"},
        {"a target of another project", body("A", "QN", "depends_on"), 400, "VALIDATION_ERROR",
         "invalid target_node_id: node belongs to another project"},
        {"a target that names no node", body("A", "nope", "depends_on"), 404, "NOT_FOUND",
         "context_node not found: nope"},
        {"the same source, target and relationship", body("A", "B", "depends_on"), 409, "CONFLICT",
         "a depends_on edge from context node A to B already exists; it stands as it is (delete it first to add it "
         "anew)"},
    };
    for (const Case& c : cases) {
        Response answered = internal("POST", "/context-edges", c.body);
        EXPECT_EQ(answered.status(), c.status) << c.what << ": " << answered.http.body;
        EXPECT_EQ(json_of(answered)["error"]["code"], c.code) << c.what;
        EXPECT_EQ(json_of(answered)["error"]["message"], c.message) << c.what;
    }
    // A member left out gives 422, unlike a relationship that is present but not an accepted word,
    // which gives 400.
    Response missing = internal("POST", "/context-edges", R"({"source_node_id":"A","target_node_id":"C"})");
    EXPECT_EQ(missing.status(), 422) << missing.http.body;
    // Eight requests were refused by now, seven from the table and the incomplete one, and the
    // first edge still stands alone.
    EXPECT_EQ(edge_rows(), 1);
    EXPECT_EQ(edge_ops(), 1);

    // Another relationship, or the reversed pair, is a new edge.
    EXPECT_EQ(create_edge("A", "B", "supersedes").status(), 201);
    // Direction counts: B to A is not a duplicate of A to B, though both say depends_on.
    EXPECT_EQ(create_edge("B", "A", "depends_on").status(), 201);
}

TEST_F(ContextEdgeRoutesTest, ANodesEdgesComeFromEitherEndInCreationOrder) {
    // Rows go in as e2, e1, e3 while their times run e1, e2, e3, so an answer in insertion order
    // would fail. A is the source of e1 and e3 and the target of e2.
    exec("INSERT INTO context_edge (id, source_node_id, target_node_id, relationship, origin, confidence, created_at) "
         "VALUES ('e2', 'B', 'A', 'depends_on', 'auto', 1, '2026-01-02T00:00:00.000Z'), "
         "('e1', 'A', 'C', 'related_to', 'manual', NULL, '2026-01-01T00:00:00.000Z'), "
         "('e3', 'A', 'B', 'supersedes', 'manual', NULL, '2026-01-03T00:00:00.000Z');");
    EXPECT_EQ(edge_ids_of("A"), (std::vector<std::string>{"e1", "e2", "e3"}));
    // B is the source of e2 and the target of e3; e1 joins A and C and must stay out.
    EXPECT_EQ(edge_ids_of("B"), (std::vector<std::string>{"e2", "e3"}));
    const std::string listed = internal("GET", "/context-nodes/A/edges").http.body;
    // Searches the raw text because parsed JSON treats 1 and 1.0 as equal. The confidence went in
    // as the integer 1 and must come out as 1.0; signals_json was not named in the insert, so "{}"
    // is what the table supplies.
    EXPECT_NE(listed.find(R"({"id":"e2","source_node_id":"B","target_node_id":"A","relationship":"depends_on",)"
                          R"("origin":"auto","confidence":1.0,"last_verified_at":null,"signals_json":"{}",)"),
              std::string::npos)
        << listed;
    // An id that names no node gets an empty list with no error, the same answer as QN, a real
    // node without edges.
    EXPECT_EQ(internal("GET", "/context-nodes/nope/edges").http.body, "[]");
    EXPECT_EQ(internal("GET", "/context-nodes/QN/edges").http.body, "[]");
}

TEST_F(ContextEdgeRoutesTest, DeletingAnswers204ThenNotFoundForManualAndAutoEdgesAlike) {
    // Put in by SQL, since the create route answers with origin "manual" and this test needs an
    // automatic edge as well.
    exec("INSERT INTO context_edge (id, source_node_id, target_node_id, relationship, origin, confidence) "
         "VALUES ('auto1', 'B', 'C', 'depends_on', 'auto', 0.7);");
    Response created = create_edge("A", "B", "depends_on");
    ASSERT_EQ(created.status(), 201);
    // Both elements are spelled as std::string because a braced list in a range-for must deduce
    // one element type.
    for (const std::string& id : {json_of(created)["id"].get<std::string>(), std::string("auto1")}) {
        // A deletion is the developer's: the local token alone does not reach the edge.
        EXPECT_EQ(send("DELETE", "/api/v1/internal/context-edges/" + id, page(false)).status(), 403);
        // The 204 also shows that the refused request before it left the edge in place.
        Response removed = internal("DELETE", "/context-edges/" + id);
        EXPECT_EQ(removed.status(), 204) << removed.http.body;
        EXPECT_EQ(removed.http.body, "");
        Response again = internal("DELETE", "/context-edges/" + id);
        EXPECT_EQ(again.status(), 404);
        EXPECT_EQ(again.http.body, error_body("NOT_FOUND", "context_edge not found: " + id));
        // Checked after the second DELETE, so the count of 1 shows that a deletion answered with
        // 404 records no operation.
        EXPECT_EQ(count("SELECT count(*) FROM sync_op WHERE entity = 'context_edge' AND kind = 'delete' AND "
                        "project_id = 'P' AND entity_id = '" + id + "'"),
                  1);
    }
    EXPECT_EQ(edge_rows(), 0);
}

}  // namespace
}  // namespace kestrune::api::testing
