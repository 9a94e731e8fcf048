// The topology pass with the real program: a rebuild asked for over the API records one manual
// run of a small TypeScript repository; the graph, a node (and, for an agent, its neighbours) and
// the summary answer what the pass stored; an edit the watcher sees reaches an open events stream
// as one delta; an unchanged rebuild adds a run and sends nothing; and a link out of the
// repository is never read.
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "support/blocking_http_client.hpp"
#include "support/git_repo.hpp"
#include "support/running_program.hpp"

namespace kestrune {
namespace topology_e2e_test {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using testing::ClientResponse;
using testing::GitRepo;
using testing::ProgramHome;
using testing::ProgramOptions;
using testing::RunningProgram;

constexpr const char* kToken = "mcp-token-of-p-0123456789abcdef";

class TopologyE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        repo_.write("web/vite.config.ts",
                    "import path from 'path';\nexport default { resolve: { alias: { '@': path.resolve(__dirname, './src') } } };\n");
        repo_.write("web/src/main.ts", "import { get } from \"@/lib/api\";\nimport \"./styles.css\";\nget();\n");
        repo_.write("web/src/lib/api.ts", "export function get() { return 1; }\n");
        repo_.commit_all("first");
        std::ofstream(home_.root() / "secret.ts") << "export const secret = 1;\n";
        fs::create_symlink(home_.root() / "secret.ts", repo_.dir() / "web/src/outside.ts");

        app_.emplace(home_, ProgramOptions::with_env({{"KESTRUNE_SSE_KEEPALIVE_MS", "300"}}));
        ASSERT_TRUE(app_->wait_booted()) << app_->stderr_text();
        auto conn = db::Connection::open(home_.home() / ".local/share/dev.kestrune.desktop/.kestrune/kestrune.db");
        ASSERT_TRUE(conn) << conn.error().to_string();
        auto seeded = conn->execute_batch(
            std::string("INSERT INTO project (id, name, goal_statement, mcp_token) VALUES ('P', 'P', '', '") + kToken +
            "'), ('Q', 'Q', '', 'mcp-token-of-q');"
            "INSERT INTO repo_connection (project_id, path) VALUES ('P', '" + repo_.dir().string() + "');"
            "INSERT INTO topology_node (id, project_id, kind, name) VALUES ('q-node', 'Q', 'ts_module', 'q.ts');");
        ASSERT_TRUE(seeded) << seeded.error().to_string();
    }

    ClientResponse internal(const std::string& method, const std::string& path) {
        auto answer = app_->request(method, "/api/v1/internal" + path, {{"X-Kestrune-Local-Token", app_->api_token()}});
        EXPECT_TRUE(answer);
        return answer.value_or(ClientResponse{});
    }
    ClientResponse mcp(const std::string& path) {
        auto answer = app_->request("GET", "/api/v1/mcp" + path, {{"X-Kestrune-Project-Token", kToken}});
        EXPECT_TRUE(answer);
        return answer.value_or(ClientResponse{});
    }
    json runs() { return json::parse(internal("GET", "/project/P/topology/runs").body); }
    // Rebuilds and waits for the run it adds to finish.
    json rebuild_and_wait(std::size_t runs_before) {
        const auto accepted = internal("POST", "/project/P/topology/rebuild");
        EXPECT_EQ(accepted.status, 202);
        EXPECT_EQ(accepted.body, "");
        json seen;
        EXPECT_TRUE(testing::poll_until([&] {
            seen = runs();
            return seen.size() == runs_before + 1 && !seen[0]["finished_at"].is_null();
        }, 60s)) << seen.dump();
        return seen;
    }
    std::map<std::string, json> nodes_by_name() {
        std::map<std::string, json> out;
        const json listing = json::parse(internal("GET", "/project/P/topology").body);
        for (const auto& node : listing["data"]["nodes"]) out[node["name"].get<std::string>()] = node;
        return out;
    }

    ProgramHome home_;
    GitRepo repo_{home_.root() / "repo"};
    std::optional<RunningProgram> app_;
};

TEST_F(TopologyE2eTest, RebuildStoresTheGraphThatTheRoutesServe) {
    const json first = rebuild_and_wait(0);
    EXPECT_EQ(first[0]["trigger"], "manual");
    EXPECT_EQ(first[0]["files_processed"], 3);
    EXPECT_EQ(first[0]["errors_json"], "[]");

    const json listing = json::parse(internal("GET", "/project/P/topology").body);
    ASSERT_TRUE(listing.contains("data") && listing.contains("last_run"));
    EXPECT_EQ(listing["last_run"]["id"], first[0]["id"]);
    auto nodes = nodes_by_name();
    EXPECT_EQ(nodes.size(), 3u) << listing.dump();
    ASSERT_TRUE(nodes.contains("web/src/main.ts") && nodes.contains("web/src/lib/api.ts") && nodes.contains("./styles.css"))
        << listing.dump();
    EXPECT_EQ(nodes["./styles.css"]["attrs_json"], R"({"unresolved":true})");
    EXPECT_TRUE(nodes["./styles.css"]["source_file"].is_null());
    ASSERT_EQ(listing["data"]["edges"].size(), 2u);
    for (const auto& edge : listing["data"]["edges"]) {
        EXPECT_EQ(edge["relation"], "imports");
        EXPECT_EQ(edge["extractor"], "ts_import");
    }

    const std::string main_id = nodes["web/src/main.ts"]["id"];
    const std::string api_id = nodes["web/src/lib/api.ts"]["id"];
    const json detail = json::parse(internal("GET", "/project/P/topology/node/" + main_id).body);
    EXPECT_EQ(detail["outbound"].size(), 2u);
    EXPECT_EQ(detail["inbound"], json::array());
    const auto foreign = internal("GET", "/project/P/topology/node/q-node");
    EXPECT_EQ(foreign.status, 404);
    EXPECT_EQ(json::parse(foreign.body)["error"]["message"], "topology node: q-node");
    const json neighbourhood = json::parse(mcp("/project/topology/node/" + api_id).body);
    ASSERT_EQ(neighbourhood["neighbors"].size(), 1u) << neighbourhood.dump();
    EXPECT_EQ(neighbourhood["neighbors"][0]["id"], main_id);

    const json summary = json::parse(internal("GET", "/project/P/topology/summary").body);
    EXPECT_EQ(summary["project_id"], "P");
    EXPECT_EQ(summary["counts_by_kind"], json::parse(R"({"ts_module":3})"));
    EXPECT_EQ(summary["counts_by_extractor"], json::parse(R"({"ts_import":2})"));
    EXPECT_EQ(summary["top_nodes_by_degree"][0]["id"], main_id);
    EXPECT_EQ(summary["top_nodes_by_degree"][0]["degree"], 2);
    EXPECT_EQ(summary["last_run"]["id"], first[0]["id"]);
    EXPECT_EQ(internal("GET", "/project/X/topology/summary").body,
              R"({"project_id":"X","counts_by_kind":{},"counts_by_extractor":{},"top_nodes_by_degree":[],"last_run":null})");

    // The link to a file outside the repository was refused, logged, and named by no node.
    std::vector<json> escapes;
    ASSERT_TRUE(testing::poll_until([&] {
        escapes = home_.log_records_with_message("topology derive: rejected path traversal attempt (escape via symlink)");
        return !escapes.empty() &&
               !home_.log_records_with_message("topology derive: skipped 1 escape-attempt and 0 unreadable files").empty();
    }, 30s));
    EXPECT_EQ(escapes[0]["fields"].value("source_path", ""), "web/src/outside.ts");
    for (const auto& [name, node] : nodes) EXPECT_EQ(name.find("outside"), std::string::npos) << name;
}

TEST_F(TopologyE2eTest, AWatchedEditReachesTheEventsStreamAndAnUnchangedPassSendsNothing) {
    rebuild_and_wait(0);
    const auto before = nodes_by_name();
    ASSERT_EQ(internal("POST", "/active-project/P").status, 200);

    auto stream = app_->connect(30);
    ASSERT_TRUE(stream->send_all("GET /api/v1/internal/project/P/topology/events HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                 "X-Kestrune-Local-Token: " + app_->api_token() + "\r\n\r\n"));
    ASSERT_EQ(stream->read_status_head(), 200);
    std::string seen;
    auto read_until = [&](const std::string& marker) {
        while (seen.find(marker) == std::string::npos) {
            auto chunk = stream->read_chunk();
            if (!chunk || chunk->empty()) return false;
            seen += *chunk;
        }
        return true;
    };
    // Quiet: keep-alive comments only.
    ASSERT_TRUE(read_until(":\n\n")) << seen;
    EXPECT_EQ(seen.find("event:"), std::string::npos);

    repo_.write("web/src/main.ts", "import { get } from \"@/lib/api\";\nget();\n");
    ASSERT_TRUE(read_until("event: delta\ndata: ")) << seen;
    ASSERT_TRUE(read_until("}\n\n")) << seen;
    const auto at = seen.find("event: delta\ndata: ") + 19;
    const json delta = json::parse(seen.substr(at, seen.find('\n', at) - at));
    EXPECT_EQ(delta["project_id"], "P");
    EXPECT_EQ(delta["edges_deleted"], 1);
    const auto after = nodes_by_name();
    EXPECT_FALSE(after.contains("./styles.css"));

    // An unchanged rebuild: one more run, no event, no node touched.
    seen.clear();
    const std::size_t run_count = runs().size();
    rebuild_and_wait(run_count);
    ASSERT_TRUE(read_until(":\n\n:\n\n")) << seen;
    EXPECT_EQ(seen.find("event:"), std::string::npos) << seen;
    for (const auto& [name, node] : nodes_by_name()) EXPECT_EQ(node["updated_at"], after.at(name)["updated_at"]) << name;
    EXPECT_EQ(before.at("web/src/main.ts")["id"], after.at("web/src/main.ts")["id"]);
}

}  // namespace topology_e2e_test
}  // namespace kestrune
