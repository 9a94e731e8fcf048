// Context edges with the real program: a rebuild derives one automatic depends_on edge from five
// imports and three mentions, "Derive now" refreshes it, and once the imports and mentions are gone
// the next pass proposes its removal, which the developer rejects: the edge becomes a manual one
// that later derivations leave alone.
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "support/git_repo.hpp"
#include "support/program_seed.hpp"
#include "support/running_program.hpp"

namespace kestrune {
namespace context_edges_e2e_test {

using json = nlohmann::json;
using namespace std::chrono_literals;
using testing::ClientResponse;
using testing::GitRepo;
using testing::ProgramHome;
using testing::RunningProgram;

constexpr const char* kMentions = "Checkout hands the total to billing. When billing fails, retry; billing owns refunds.";

class ContextEdgesE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string imports;
        for (const char* name : {"one", "two", "three", "four", "five"}) {
            repo_.write(std::string("src/b/") + name + ".ts", std::string("export const ") + name + " = 1;\n");
            imports += std::string("import { ") + name + " } from \"../b/" + name + "\";\n";
        }
        repo_.write("src/a/x.ts", imports + "export const total = one + two + three + four + five;\n");
        repo_.commit_all("first");

        app_.emplace(home_);
        ASSERT_TRUE(app_->wait_booted()) << app_->stderr_text();
        capability_ = testing::fetch_ui_capability(*app_);
        ASSERT_FALSE(capability_.empty());
        ASSERT_TRUE(sql("INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', '');"
                        "INSERT INTO repo_connection (project_id, path) VALUES ('P', '" + repo_.dir().string() + "');"
                        "INSERT INTO context_node (id, project_id, name, type, scope_level, content) VALUES "
                        "('A', 'P', 'Checkout', 'rule', 'project', '" + std::string(kMentions) + "'), "
                        "('B', 'P', 'billing', 'spec', 'project', 'Invoices and refunds.');"
                        "INSERT INTO file_mapping (project_id, glob_pattern, context_node_id) VALUES "
                        "('P', 'src/a/**', 'A'), ('P', 'src/b/**', 'B');"));
    }

    bool sql(const std::string& batch) {
        auto conn = db::Connection::open(db_file());
        if (!conn) return false;
        auto done = conn->execute_batch(batch);
        EXPECT_TRUE(done) << done.error().to_string();
        return done.has_value();
    }
    std::string text(const std::string& query) { return testing::main_db_text(home_, query); }
    std::filesystem::path db_file() const {
        return home_.home() / ".local/share/dev.kestrune.desktop/.kestrune/kestrune.db";
    }

    ClientResponse api(const std::string& method, const std::string& path, bool capability = false) {
        const auto headers = testing::page_request_headers(*app_, {.capability = capability ? capability_ : ""});
        auto answer = app_->request(method, "/api/v1/internal" + path, headers);
        EXPECT_TRUE(answer);
        return answer.value_or(ClientResponse{});
    }
    // Rebuilds and waits until the pass's edge derivation has recorded its run.
    void rebuild_and_derive(int runs_after) {
        EXPECT_EQ(api("POST", "/project/P/topology/rebuild").status, 202);
        EXPECT_TRUE(testing::poll_until([&] {
            return text("SELECT count(*) FROM edge_derive_run WHERE completed_at IS NOT NULL") ==
                   std::to_string(runs_after);
        }, 60s)) << app_->stderr_text();
    }

    ProgramHome home_;
    GitRepo repo_{home_.root() / "repo"};
    std::optional<RunningProgram> app_;
    std::string capability_;
};

TEST_F(ContextEdgesE2eTest, DerivedEdgeIsRefreshedProposedForRemovalAndKeptWhenRejected) {
    rebuild_and_derive(1);
    const json edges = json::parse(api("GET", "/context-nodes/A/edges").body);
    ASSERT_EQ(edges.size(), 1u) << edges.dump();
    const json edge = edges[0];
    EXPECT_EQ(edge["source_node_id"], "A");
    EXPECT_EQ(edge["target_node_id"], "B");
    EXPECT_EQ(edge["relationship"], "depends_on");
    EXPECT_EQ(edge["origin"], "auto");
    EXPECT_DOUBLE_EQ(edge["confidence"].get<double>(), 0.775);
    const json signals = json::parse(edge["signals_json"].get<std::string>());
    EXPECT_TRUE(signals.contains("content_reference")) << signals.dump();
    EXPECT_EQ(signals["topology_bridge"]["evidence"]["bridge_count"], 5) << signals.dump();
    EXPECT_EQ(text("SELECT trigger FROM edge_derive_run"), "manual");
    // The pass planned on its own read connection to the database file.
    EXPECT_NE(app_->stderr_text().find("edge derive complete"), std::string::npos);
    EXPECT_EQ(app_->stderr_text().find("read connection unavailable"), std::string::npos);
    const std::string edge_id = edge["id"];

    const ClientResponse rederived = api("POST", "/projects/P/edges/rederive");
    ASSERT_EQ(rederived.status, 200) << rederived.body;
    const json summary = json::parse(rederived.body);
    EXPECT_EQ(rederived.body, R"({"run_id":")" + summary["run_id"].get<std::string>() +
                                  R"(","edges_added":0,"edges_refreshed":1,"removals_proposed":0,)"
                                  R"("candidates_below_threshold":)" +
                                  std::to_string(summary["candidates_below_threshold"].get<std::int64_t>()) +
                                  R"(,"errors":[]})");

    // The imports and the mentions go.
    repo_.write("src/a/x.ts", "export const total = 0;\n");
    repo_.commit_all("no imports");
    ASSERT_TRUE(sql("UPDATE context_node SET content = 'Checkout totals.' WHERE id = 'A';"));
    rebuild_and_derive(3);
    const json proposals = json::parse(api("GET", "/projects/P/edge-changes").body);
    ASSERT_EQ(proposals.size(), 1u) << proposals.dump();
    EXPECT_EQ(proposals[0]["action"], "remove");
    EXPECT_EQ(proposals[0]["prior_edge_id"], edge_id);
    EXPECT_EQ(proposals[0]["user_action"], "pending");
    const std::string event_id = proposals[0]["id"];

    const ClientResponse wrong_status = api("GET", "/projects/P/edge-changes?status=accepted");
    EXPECT_EQ(wrong_status.status, 400);
    EXPECT_EQ(json::parse(wrong_status.body)["error"]["message"], "only status=pending is supported in v1, got accepted");

    EXPECT_EQ(api("POST", "/edge-changes/" + event_id + "/reject").status, 403);
    const ClientResponse rejected = api("POST", "/edge-changes/" + event_id + "/reject", true);
    ASSERT_EQ(rejected.status, 200) << rejected.body;
    EXPECT_EQ(rejected.body, R"({"outcome":"promoted"})");
    const json kept = json::parse(api("GET", "/context-nodes/A/edges").body)[0];
    EXPECT_EQ(kept["origin"], "manual");
    EXPECT_TRUE(kept["confidence"].is_null());
    EXPECT_EQ(kept["signals_json"], "{}");
    EXPECT_TRUE(kept["last_verified_at"].is_null());
    EXPECT_EQ(text("SELECT count(*) FROM sync_op WHERE entity = 'context_edge' AND kind = 'update'"), "1");
    const ClientResponse again = api("POST", "/edge-changes/" + event_id + "/reject", true);
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(json::parse(again.body)["error"]["message"],
              "edge_change_event " + event_id + " already reviewed (rejected)");

    const json later = json::parse(api("POST", "/projects/P/edges/rederive").body);
    EXPECT_EQ(later["removals_proposed"], 0) << later.dump();
    EXPECT_EQ(json::parse(api("GET", "/projects/P/edge-changes").body), json::array());
}

}  // namespace context_edges_e2e_test
}  // namespace kestrune
