// Manual edges through the road: the checks that run before the lock, the project rules under it,
// the operation recorded under the source node's project, and deletion of any edge.
#include "services/context/edge_service.hpp"

#include "services/context/edge_road_fixture.hpp"

namespace kestrune::services::context::edge_road {
namespace {

constexpr const char* kEdgeHolder = "test::context_edges";
// These two strings come back as actor and actor_detail of the recorded operation, so the expected
// "user|web" row depends on them.
const sync::WriteActor kPageAuthor{"user", "web"};

// The service shares db_ and road_ with the fixture, whose constructor has built and seeded them
// before service_ is initialised. What the service writes can therefore be read back through
// rows() and edge_ops().
class EdgeServiceTest : public EdgeRoadTest {
protected:
    EdgeServiceTest() : service_(db_, road_) {}
    // Leaving out the relationship gives depends_on; the duplicate case among the refusals relies
    // on that default to repeat an edge exactly.
    Result<ContextEdge> create(std::string source, std::string target, std::string relationship = "depends_on") {
        return service_.create(kEdgeHolder, {std::move(source), std::move(target), std::move(relationship)},
                               kPageAuthor);
    }
    ContextEdgeService service_;
};

TEST_F(EdgeServiceTest, AManualEdgeIsRecordedUnderItsSourceProject) {
    auto created = create("a", "b");
    ASSERT_TRUE(created) << created.error();
    EXPECT_EQ(created->origin, "manual");
    EXPECT_FALSE(created->confidence);
    EXPECT_FALSE(created->last_verified_at);
    EXPECT_EQ(created->signals_json, "{}");
    // Comparing the whole list also proves that one create leaves one operation, keyed by the new
    // edge's id. P is the project of node a, since the request itself carries no project.
    EXPECT_EQ(edge_ops(), std::vector<std::string>{"create|" + created->id + "|P"});
    EXPECT_EQ(rows("SELECT actor, actor_detail FROM sync_op WHERE entity = 'context_edge'"),
              std::vector<std::string>{"user|web"});

    // Another relationship, or the reversed pair, is another edge.
    ASSERT_TRUE(create("a", "b", "related_to"));
    ASSERT_TRUE(create("b", "a"));
    auto listed = service_.list_for_node(kEdgeHolder, "a");
    ASSERT_TRUE(listed) << listed.error();
    // The three are a to b as depends_on, a to b as related_to, and b to a. The last one has node
    // a as its target, so the listing covers incoming edges as well as outgoing ones.
    EXPECT_EQ(listed->size(), 3u);
}

TEST_F(EdgeServiceTest, RelationshipAndSelfEdgeAreCheckedBeforeAnyLock) {
    // Without a database every operation that takes the lock fails Unavailable: the two input
    // checks answer first, in their order.
    ContextEdgeService closed(nullptr, road_);
    struct Case {
        const char* what;
        NewManualEdge edge;
        AppError::Kind kind;
        std::string message;
    };
    // The x, x, blocks row breaks both input rules and gets the relationship message, which fixes
    // their order. The ghost row gets the self-edge message rather than NotFound, so no node
    // lookup came first. The last row passes both checks and reaches the missing database, which
    // shows that the earlier answers did not need it.
    const Case cases[] = {
        {"capitals", {"a", "b", "Depends_On"}, AppError::Kind::Invalid,
         "invalid relationship 'Depends_On': must be depends_on, conflicts_with, supersedes, or related_to"},
        {"bad relationship and equal ends", {"x", "x", "blocks"}, AppError::Kind::Invalid,
         "invalid relationship 'blocks': must be depends_on, conflicts_with, supersedes, or related_to"},
        {"equal ends of no node", {"ghost", "ghost", "supersedes"}, AppError::Kind::Invalid,
         "self-edge rejected: source and target are the same node (ghost)"},
        {"a sound request", {"a", "b", "conflicts_with"}, AppError::Kind::Unavailable,
         "the main database is not open"},
    };
    for (const Case& c : cases) {
        auto created = closed.create(kEdgeHolder, c.edge, kPageAuthor);
        ASSERT_FALSE(created) << c.what;
        EXPECT_EQ(created.error().kind(), c.kind) << c.what;
        EXPECT_EQ(created.error().to_string(), c.message) << c.what;
    }
}

TEST_F(EdgeServiceTest, RefusalsUnderTheLockWriteNothing) {
    // This edge is the one the duplicate case collides with, and the single row and single
    // operation counted at the end.
    ASSERT_TRUE(create("a", "b"));
    struct Case {
        const char* what;
        std::string source, target;
        AppError::Kind kind;
        std::string message;
    };
    // Projects are compared from the source's side: for q to a the source sets the project to Q,
    // so the message still blames target_node_id although a is the node of P.
    const Case cases[] = {
        {"a source that names no node", "ghost", "a", AppError::Kind::NotFound, "context_node not found: ghost"},
        {"a target of another project", "a", "q", AppError::Kind::Invalid,
         "invalid target_node_id: node belongs to another project"},
        {"a source of another project", "q", "a", AppError::Kind::Invalid,
         "invalid target_node_id: node belongs to another project"},
        {"a target that names no node", "a", "ghost", AppError::Kind::NotFound, "context_node not found: ghost"},
        {"the same source, target and relationship", "a", "b", AppError::Kind::Conflict,
         "a depends_on edge from context node a to b already exists; it stands as it is (delete it first to add it "
         "anew)"},
    };
    for (const Case& c : cases) {
        auto created = create(c.source, c.target);
        ASSERT_FALSE(created) << c.what;
        EXPECT_EQ(created.error().kind(), c.kind) << c.what << ": " << created.error();
        EXPECT_EQ(created.error().to_string(), c.message) << c.what;
    }
    // Still one row and one operation after five refusals: a refused create leaves neither an edge
    // nor a record of the attempt.
    EXPECT_EQ(rows("SELECT count(*) FROM context_edge"), std::vector<std::string>{"1"});
    EXPECT_EQ(edge_ops().size(), 1u);
}

TEST_F(EdgeServiceTest, AnyEdgeIsDeletedThroughTheRoad) {
    // Inserting by SQL goes round the road, so no create operation exists and the delete must be
    // the sole entry afterwards. The origin is auto, unlike the edges that create() makes.
    exec("INSERT INTO context_edge (id, source_node_id, target_node_id, relationship, origin, confidence) "
         "VALUES ('x1', 'b', 'c', 'related_to', 'auto', 0.7);");
    ASSERT_TRUE(service_.remove(kEdgeHolder, "x1", kPageAuthor));
    EXPECT_EQ(edge_ops(), std::vector<std::string>{"delete|x1|P"});
    // A repeated delete is an error rather than a silent success, and it must not record a second
    // operation.
    auto again = service_.remove(kEdgeHolder, "x1", kPageAuthor);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind(), AppError::Kind::NotFound);
    EXPECT_EQ(again.error().to_string(), "context_edge not found: x1");
    EXPECT_EQ(edge_ops().size(), 1u);
}

}  // namespace
}  // namespace kestrune::services::context::edge_road
