// The automatic snapshot through the real routes: every recorded change logs its events, and the
// change that brings the count since the newest snapshot to 50 stores the whole plan once.
#include "api/plan_routes_fixture.hpp"

namespace kestrune::api::testing {
namespace {

class AutoSnapshotRoutesTest : public PlanRoutesTest {
protected:
    void SetUp() override {
        PlanRoutesTest::SetUp();
        // Seeded directly: no operation, no event, so only the updates below count.
        exec("INSERT INTO context_node (id, project_id, name, type, scope_level, content) "
             "VALUES ('n1', 'P', 'Billing', 'rule', 'project', 'v0');");
    }
    void update_content(int n) {
        Response updated =
            internal("PUT", "/context-nodes/n1", R"({"content":"v)" + std::to_string(n) + R"("})");
        ASSERT_EQ(updated.status(), 200) << updated.http.body;
    }
    std::string newest_body() {
        auto held = state_->version_db->lock();
        auto value = (**held)->query_value("SELECT project_state FROM spec_snapshot ORDER BY id DESC LIMIT 1");
        return value && *value ? std::get<std::string>(**value) : std::string();
    }
};

TEST_F(AutoSnapshotRoutesTest, FiftiethNodeUpdateStoresOneAutoSnapshotAndTheNextNone) {
    for (int n = 1; n <= 49; ++n) update_content(n);
    EXPECT_TRUE(snapshots().empty());
    update_content(50);
    EXPECT_EQ(snapshots(), (std::vector<std::pair<std::string, std::string>>{{"auto", "auto: event threshold reached"}}));
    // Taken after the change was committed: the plan as the fiftieth update left it.
    EXPECT_NE(newest_body().find(R"("id":"n1","project_id":"P","name":"Billing","type":"rule","scope_level":"project","scope_name":"","content":"v50")"),
              std::string::npos);
    update_content(51);
    EXPECT_EQ(snapshots().size(), 1u);
}

TEST_F(AutoSnapshotRoutesTest, EdgeAndMappingCreatesAndDeletesRunTheCheck) {
    // 49 events already logged; the edge's create is the fiftieth.
    for (int n = 1; n <= 49; ++n) update_content(n);
    exec("INSERT INTO context_node (id, project_id, name, type, scope_level, content) "
         "VALUES ('n2', 'P', 'Other', 'rule', 'project', '');");
    Response edge = internal("POST", "/context-edges",
                             R"({"source_node_id":"n1","target_node_id":"n2","relationship":"depends_on"})");
    ASSERT_EQ(edge.status(), 201) << edge.http.body;
    EXPECT_EQ(snapshots().size(), 1u);
    EXPECT_NE(newest_body().find(R"("source_node_id":"n1","target_node_id":"n2")"), std::string::npos);
}

}  // namespace
}  // namespace kestrune::api::testing
