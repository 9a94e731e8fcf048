// Scoped resolution through the real router, for the page and for agents.
#include "api/handlers/context_resolve.hpp"

#include "api/plan_routes_fixture.hpp"
#include "support/main_db.hpp"

namespace kestrune::api::testing {
namespace {

// The tests seed rules that differ in scope, state and project, resolve one scope through the
// page's and the agents' routes, and compare the lists that come back. The refusal test then drops
// the node table and poisons the database lock, so each error shows which stage a request reached.
// Those two steps are not undone, so requests that need working storage must come before them.
class ContextResolveRoutesTest : public PlanRoutesTest {
protected:
    // The base set-up runs first because exec needs its database. For the scope billing-invoices,
    // the project rule and the billing rule apply; r-pdf is scoped deeper than the request, r-off
    // is inactive and t-q belongs to Q.
    void SetUp() override {
        PlanRoutesTest::SetUp();
        exec("INSERT INTO context_node (id, project_id, name, type, scope_level, scope_name, content, active, created_at) "
             "VALUES ('r-old', 'P', 'Old rule', 'rule', 'project', '', 'a', 1, '2026-01-01T00:00:01.000Z'),"
             " ('r-billing', 'P', 'Billing rules', 'rule', 'domain', 'billing', 'b', 1, '2026-01-01T00:00:02.000Z'),"
             " ('r-pdf', 'P', 'Pdf', 'rule', 'feature', 'billing-invoices-pdf', 'c', 1, '2026-01-01T00:00:03.000Z'),"
             " ('r-off', 'P', 'Off', 'rule', 'domain', 'billing', 'd', 0, '2026-01-01T00:00:04.000Z'),"
             " ('t-q', 'Q', 'Q standard', 'standard', 'project', '', 'e', 1, '2026-01-01T00:00:05.000Z');");
    }
    static std::vector<std::string> ids(const nlohmann::json& list) {
        std::vector<std::string> out;
        for (const auto& node : list) out.push_back(node["id"]);
        return out;
    }
};

TEST_F(ContextResolveRoutesTest, PageAndAgentsGetTheSameGuidance) {
    // The unknown map_kind value is accepted here and changes nothing: the agents' request below
    // omits it and must get the same bytes.
    Response page_answer = internal("GET", "/context-resolve?project_id=P&scope=billing-invoices&map_kind=zzz");
    ASSERT_EQ(page_answer.status(), 200) << page_answer.http.body;
    const auto body = nlohmann::ordered_json::parse(page_answer.http.body);
    std::vector<std::string> members;
    for (const auto& [key, _] : body.items()) members.push_back(key);
    EXPECT_EQ(members, (std::vector<std::string>{"rules", "specs", "standards"}));
    // The order is checked too: the project-wide rule comes before the domain rule.
    EXPECT_EQ(ids(body["rules"]), (std::vector<std::string>{"r-old", "r-billing"}));
    EXPECT_TRUE(body["specs"].empty());
    EXPECT_TRUE(body["standards"].empty());
    EXPECT_EQ(body["rules"][1]["active"], true);
    EXPECT_EQ(body["rules"][1]["scope_name"], "billing");

    Response agent_answer = mcp("GET", kTokenP, "/context-resolve?project_id=P&scope=billing-invoices");
    ASSERT_EQ(agent_answer.status(), 200) << agent_answer.http.body;
    EXPECT_EQ(agent_answer.http.body, page_answer.http.body);

    // On this route an unknown project is not an error: it answers 200-style content with three
    // empty lists.
    EXPECT_EQ(internal("GET", "/context-resolve?project_id=nope&scope=x").http.body,
              R"({"rules":[],"specs":[],"standards":[]})");
}

TEST_F(ContextResolveRoutesTest, RefusalsComeBeforeTheDatabase) {
    EXPECT_EQ(internal("GET", "/context-resolve?project_id=P&scope=x&include_hidden=yes").status(), 400);
    EXPECT_EQ(internal("GET", "/context-resolve?project_id=P").status(), 400);
    EXPECT_EQ(mcp("GET", kTokenP, "/context-resolve?scope=x").status(), 400);

    // The foreign token is refused before any node is read: with the table gone, only a request
    // that reaches the read fails.
    exec("DROP TABLE context_node;");
    Response foreign = mcp("GET", kTokenQ, "/context-resolve?project_id=P&scope=billing");
    EXPECT_EQ(foreign.status(), 403);
    EXPECT_EQ(foreign.http.body, error_body("FORBIDDEN", "project token does not match requested project"));
    // The matching token is the control: it passes the ownership check and fails on the missing
    // table.
    Response broken = mcp("GET", kTokenP, "/context-resolve?project_id=P&scope=billing");
    EXPECT_EQ(broken.status(), 500);
    // Only the start is compared, since the rest of the message is the database's own text.
    EXPECT_TRUE(broken.http.body.starts_with(R"({"error":{"code":"INTERNAL_ERROR","message":"database error: )"))
        << broken.http.body;

    // The table is still missing, yet the answer names the lock, so the lock is met before the
    // query runs.
    kestrune::testing::poison_db_lock(*state_->db);
    Response poisoned = internal("GET", "/context-resolve?project_id=P&scope=billing");
    EXPECT_EQ(poisoned.status(), 500);
    EXPECT_EQ(poisoned.http.body, error_body("INTERNAL_ERROR", "poisoned lock: another task failed inside"));
}

}  // namespace
}  // namespace kestrune::api::testing
