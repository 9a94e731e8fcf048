// The topology pass with the real program: a rebuild asked for over the API records one manual
// run of a small TypeScript repository; the graph, a node (and, for an agent, its neighbours) and
// the summary answer what the pass stored; an edit the watcher sees reaches an open events stream
// as one delta; an unchanged rebuild adds a run and sends nothing; a link out of the repository
// is never read; an oversized source file is left unread and a huge ignore file cut short, each
// with a diagnostic.
// A repository in every language the nine readers read gives each reader's nodes and edges, routes
// joined to their handlers and to the page's calls; moving a mount replaces the routes; a hostile
// file and one that is not UTF-8 cost nothing else.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "support/blocking_http_client.hpp"
#include "support/git_repo.hpp"
#include "support/program_seed.hpp"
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

// Runs topology passes over small repositories on disk and checks the stored graph through the
// program's own routes, its log and its event streams. Setup writes the repository, boots the
// program and then inserts the rows that connect project P to it. A test gets a finished pass from
// rebuild_and_wait(), whose argument must be the number of runs so far, and reads the result with
// nodes_by_name() or graph(). Tests that depend on watching first activate the project as the page
// does. The second fixture changes the repository alone and inherits the rest.
constexpr const char* kToken = "mcp-token-of-p-0123456789abcdef";

// Project Q is seeded with one node and no repository, so that a lookup through P has a real
// foreign node to miss.
class TopologyE2eTest : public ::testing::Test {
protected:
    // The repository as the program first sees it.
    virtual void write_repository() {
        // The alias maps "@" to web/src, so the import "@/lib/api" in main.ts leads to
        // web/src/lib/api.ts. A reader that ignored this config would leave that import
        // unresolved.
        repo_.write("web/vite.config.ts",
                    "import path from 'path';\nexport default { resolve: { alias: { '@': path.resolve(__dirname, './src') } } };\n");
        // "./styles.css" is not written anywhere, which makes it the one import that cannot be
        // resolved.
        repo_.write("web/src/main.ts", "import { get } from \"@/lib/api\";\nimport \"./styles.css\";\nget();\n");
        repo_.write("web/src/lib/api.ts", "export function get() { return 1; }\n");
        repo_.commit_all("first");
        // The link's target is a valid source file just outside the repository. Were the link
        // followed, the file could be read like any other.
        std::ofstream(home_.root() / "secret.ts") << "export const secret = 1;\n";
        fs::create_symlink(home_.root() / "secret.ts", repo_.dir() / "web/src/outside.ts");
    }

    void SetUp() override {
        // The call is virtual and made here rather than in a constructor, where a derived class's
        // repository would not be used.
        write_repository();

        // The program is started here, not as a plain member, so that the repository exists first.
        // A keep-alive every 300 ms lets the stream tests recognise silence quickly.
        app_.emplace(home_, ProgramOptions::with_env({{"KESTRUNE_SSE_KEEPALIVE_MS", "300"}}));
        ASSERT_TRUE(app_->wait_booted()) << app_->stderr_text();
        // This connection is local and closes when SetUp returns; the tests below read the
        // program's state through routes and its log.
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
        // Sends the local token without the page's capability. Steps that need the page go through
        // activate_as_page() or add the capability themselves.
        auto answer = app_->request(method, "/api/v1/internal" + path, {{"X-Kestrune-Local-Token", app_->api_token()}});
        EXPECT_TRUE(answer);
        return answer.value_or(ClientResponse{});
    }
    ClientResponse mcp(const std::string& path) {
        // MCP paths name no project: the token alone tells the program that P is meant.
        auto answer = app_->request("GET", "/api/v1/mcp" + path, {{"X-Kestrune-Project-Token", kToken}});
        EXPECT_TRUE(answer);
        return answer.value_or(ClientResponse{});
    }
    // The newest run comes first, so callers find the run they have just asked for at index 0.
    json runs() { return json::parse(internal("GET", "/project/P/topology/runs").body); }
    // Rebuilds and waits for the run it adds to finish.
    json rebuild_and_wait(std::size_t runs_before) {
        // The 202 means only that the pass was accepted, so its result must be waited for.
        const auto accepted = internal("POST", "/project/P/topology/rebuild");
        EXPECT_EQ(accepted.status, 202);
        EXPECT_EQ(accepted.body, "");
        json seen;
        EXPECT_TRUE(testing::poll_until([&] {
            seen = runs();
            // The size is tested first, which keeps seen[0] from being read while the list is
            // empty. Exactly one more run is expected: from 0 the wait ends at 1, and an
            // additional run would let it time out.
            return seen.size() == runs_before + 1 && !seen[0]["finished_at"].is_null();
        }, 60s)) << seen.dump();
        return seen;
    }
    std::map<std::string, json> nodes_by_name() {
        std::map<std::string, json> out;
        const json listing = json::parse(internal("GET", "/project/P/topology").body);
        // Nodes that share a name would overwrite one another here. That does not happen with the
        // plain TypeScript repository; graph() also tells nodes apart by kind and qualifier.
        for (const auto& node : listing["data"]["nodes"]) out[node["name"].get<std::string>()] = node;
        return out;
    }

    // The program is declared last and so ends first, before the repository and the home it works
    // in are removed.
    ProgramHome home_{kestrune::testing::HomeDatabase::Migrated};
    GitRepo repo_{home_.root() / "repo"};
    std::optional<RunningProgram> app_;
};

TEST_F(TopologyE2eTest, RebuildStoresTheGraphThatTheRoutesServe) {
    const json first = rebuild_and_wait(0);
    EXPECT_EQ(first[0]["trigger"], "manual");
    // The three are vite.config.ts, main.ts and api.ts. The link outside.ts is not counted, and it
    // is not an entry in errors_json either.
    EXPECT_EQ(first[0]["files_processed"], 3);
    EXPECT_EQ(first[0]["errors_json"], "[]");

    const json listing = json::parse(internal("GET", "/project/P/topology").body);
    ASSERT_TRUE(listing.contains("data") && listing.contains("last_run"));
    EXPECT_EQ(listing["last_run"]["id"], first[0]["id"]);
    auto nodes = nodes_by_name();
    // The config file was processed but has no node, since no edge holds it. The third node is the
    // stylesheet that could not be found.
    EXPECT_EQ(nodes.size(), 3u) << listing.dump();
    ASSERT_TRUE(nodes.contains("web/src/main.ts") && nodes.contains("web/src/lib/api.ts") && nodes.contains("./styles.css"))
        << listing.dump();
    // An unresolved import keeps the name written in the source, carries this mark, and has no
    // source file.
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
    // main.ts imports the API module and the stylesheet, and no file imports main.ts, so its edges
    // are all outbound.
    EXPECT_EQ(detail["outbound"].size(), 2u);
    EXPECT_EQ(detail["inbound"], json::array());
    // The node exists, but in project Q; asked for through P it is reported as missing.
    const auto foreign = internal("GET", "/project/P/topology/node/q-node");
    EXPECT_EQ(foreign.status, 404);
    EXPECT_EQ(json::parse(foreign.body)["error"]["message"], "topology node: q-node");
    const json neighbourhood = json::parse(mcp("/project/topology/node/" + api_id).body);
    // The one edge of api.ts is inbound, so this shows that neighbours are found against the
    // direction of an import.
    ASSERT_EQ(neighbourhood["neighbors"].size(), 1u) << neighbourhood.dump();
    EXPECT_EQ(neighbourhood["neighbors"][0]["id"], main_id);

    const json summary = json::parse(internal("GET", "/project/P/topology/summary").body);
    EXPECT_EQ(summary["project_id"], "P");
    EXPECT_EQ(summary["counts_by_kind"], json::parse(R"({"ts_module":3})"));
    EXPECT_EQ(summary["counts_by_extractor"], json::parse(R"({"ts_import":2})"));
    // main.ts has both edges, giving degree 2, while the other two nodes have one each. The first
    // place is therefore not a tie.
    EXPECT_EQ(summary["top_nodes_by_degree"][0]["id"], main_id);
    EXPECT_EQ(summary["top_nodes_by_degree"][0]["degree"], 2);
    EXPECT_EQ(summary["last_run"]["id"], first[0]["id"]);
    // A project that does not exist gets an empty summary rather than a 404.
    EXPECT_EQ(internal("GET", "/project/X/topology/summary").body,
              R"({"project_id":"X","counts_by_kind":{},"counts_by_extractor":{},"top_nodes_by_degree":[],"last_run":null})");

    // The link to a file outside the repository was refused, logged, and named by no node.
    std::vector<json> escapes;
    // The log is polled for both records, the refusal of the single link and the closing count,
    // because they may become readable after the run is reported as finished.
    ASSERT_TRUE(testing::poll_until([&] {
        escapes = home_.log_records_with_message("topology derive: rejected path traversal attempt (escape via symlink)");
        return !escapes.empty() &&
               !home_.log_records_with_message("topology derive: skipped 1 escape-attempt and 0 unreadable files").empty();
    }, 30s));
    EXPECT_EQ(escapes[0]["fields"].value("source_path", ""), "web/src/outside.ts");
    for (const auto& [name, node] : nodes) EXPECT_EQ(name.find("outside"), std::string::npos) << name;
}

TEST_F(TopologyE2eTest, AWatchedEditReachesTheEventsStreamAndAnUnchangedPassSendsNothing) {
    // The first pass gives the baseline. Without it, the edit below would not show as a change of
    // one edge.
    rebuild_and_wait(0);
    const auto before = nodes_by_name();
    // Activation comes before the edit. No rebuild is asked for after that edit, so the delta has
    // to come from the watcher.
    ASSERT_EQ(testing::activate_as_page(*app_, "P")->status, 200);

    // The request is written by hand on a raw connection, since an events stream does not end and
    // has to be read piece by piece.
    auto stream = app_->connect(30);
    ASSERT_TRUE(stream->send_all("GET /api/v1/internal/project/P/topology/events HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                 "X-Kestrune-Local-Token: " + app_->api_token() + "\r\n\r\n"));
    ASSERT_EQ(stream->read_status_head(), 200);
    std::string seen;
    // Text is collected in `seen` because a marker may be split between two chunks. The result is
    // false when the stream ends or a read yields nothing.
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
    // The data line may still be incomplete when its beginning arrives. Parsing has to wait for
    // the blank line that closes the event.
    ASSERT_TRUE(read_until("}\n\n")) << seen;
    // 19 is the length of the marker: 12 for "event: delta", 1 for the newline and 6 for "data: ".
    // The JSON runs from there to the end of its line.
    const auto at = seen.find("event: delta\ndata: ") + 19;
    const json delta = json::parse(seen.substr(at, seen.find('\n', at) - at));
    EXPECT_EQ(delta["project_id"], "P");
    // The edit drops the stylesheet import. Its edge goes, and with it the node that no other edge
    // held.
    EXPECT_EQ(delta["edges_deleted"], 1);
    const auto after = nodes_by_name();
    EXPECT_FALSE(after.contains("./styles.css"));

    // An unchanged rebuild: one more run, no event, no node touched.
    seen.clear();
    // The count is read now rather than assumed, as the watcher's work on the edit has added to
    // the runs.
    const std::size_t run_count = runs().size();
    rebuild_and_wait(run_count);
    // Two keep-alives with nothing between them mark a quiet stretch, and the next check covers
    // everything read since the clear.
    ASSERT_TRUE(read_until(":\n\n:\n\n")) << seen;
    EXPECT_EQ(seen.find("event:"), std::string::npos) << seen;
    // An equal updated_at shows that the pass did not rewrite unchanged rows, even with the same
    // values.
    for (const auto& [name, node] : nodes_by_name()) EXPECT_EQ(node["updated_at"], after.at(name)["updated_at"]) << name;
    // The edited file kept its id, so the earlier pass updated its node in place instead of
    // replacing it.
    EXPECT_EQ(before.at("web/src/main.ts")["id"], after.at("web/src/main.ts")["id"]);
}

// Long-lived calls are bounded per caller: a flood of unread event streams from the local token
// and from the project's token pushes out its own oldest streams, while the page's stream, the
// newest streams, health and the project's other calls keep answering.
TEST_F(TopologyE2eTest, AFloodOfEventStreamsPushesOutItsOwnOldestAndLeavesOthersTheirs) {
    rebuild_and_wait(0);
    ASSERT_EQ(testing::activate_as_page(*app_, "P")->status, 200);
    const std::string capability = testing::fetch_ui_capability(*app_);
    const auto open_stream = [&](const std::string& target, const std::string& credentials) {
        auto stream = app_->connect(30);
        EXPECT_TRUE(stream->send_all("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + credentials + "\r\n"));
        // Each new stream must be accepted, including those past the limit: room is made by ending
        // an older stream, not by refusing the new one.
        EXPECT_EQ(stream->read_status_head(), 200) << target;
        return stream;
    };
    const std::string local = "X-Kestrune-Local-Token: " + app_->api_token() + "\r\n";
    // Opened before the flood, this is the oldest stream of all, and it uses the same local token
    // as the first flood. It survives only if the capability makes the page a caller of its own.
    auto page = open_stream("/api/v1/internal/project/P/topology/events",
                            local + "X-Kestrune-UI-Capability: " + capability + "\r\n");
    constexpr int kFlood = 40;  // well past the 16 streams one caller keeps
    struct Flood {
        const char* caller;
        std::string target;
        std::string credentials;
    };
    const Flood floods[] = {
        {"the local token", "/api/v1/internal/project/P/topology/events", local},
        {"the project's token", "/api/v1/mcp/project/topology/events", std::string("X-Kestrune-Project-Token: ") + kToken + "\r\n"},
    };
    // Holding the clients keeps their sockets open. If they were closed along the way, their
    // places would be free and no stream would be pushed out.
    std::vector<std::vector<std::unique_ptr<testing::BlockingHttpClient>>> flooded;
    for (const Flood& flood : floods) {
        flooded.emplace_back();
        for (int i = 0; i < kFlood; ++i) flooded.back().push_back(open_stream(flood.target, flood.credentials));
    }
    // Ordinary calls made with both flooding credentials, and the health route, are tried while
    // the streams are still held.
    EXPECT_EQ(internal("GET", "/projects").status, 200);
    EXPECT_EQ(app_->get("/api/v1/health").value_or(ClientResponse{}).status, 200);
    EXPECT_EQ(mcp("/project/topology/summary").status, 200);

    // The next delta reaches the streams still open; a pushed-out stream has ended.
    repo_.write("web/src/main.ts", "import { get } from \"@/lib/api\";\nget();\n");
    // Skips keep-alives until a delta arrives. False means that the stream ended, or gave nothing
    // more, before one came.
    const auto hears_delta = [](testing::BlockingHttpClient& stream) {
        std::string seen;
        while (seen.find("event: delta\n") == std::string::npos) {
            auto chunk = stream.read_chunk();
            if (!chunk || chunk->empty()) return false;
            seen += *chunk;
        }
        return true;
    };
    EXPECT_TRUE(hears_delta(*page));
    for (std::size_t f = 0; f < flooded.size(); ++f) {
        SCOPED_TRACE(floods[f].caller);
        // Of streams 0 to 39 a caller keeps the last 16, numbers 24 to 39. The first is therefore
        // well inside the range that was ended, and the last is surely kept.
        EXPECT_FALSE(hears_delta(*flooded[f].front()));
        EXPECT_TRUE(hears_delta(*flooded[f].back()));
    }
}

// A project in every language the readers read. Lines that assertions name are noted.
constexpr const char* kApiMod = R"rs(pub mod users;
use crate::api::users::{list, create};

pub fn router() -> Router {
    let users = Router::new().route("/users/:id", get(list).post(create));
    Router::new().nest("/api", users)
}
)rs";  // the route: line 5
constexpr int kRouteLine = 5;

// Inherits the setup and helpers and replaces only the files. The checks below repeat their paths,
// names and some line numbers, so the two must be edited together.
class TopologyReadersE2eTest : public TopologyE2eTest {
protected:
    void write_repository() override {
        repo_.write("src/main.rs", "mod api;\nmod commands;\n\nfn main() {}\n");
        // The router mounts "/users/:id" under "/api", so the full path "/api/users/:id" is
        // written nowhere in this file and has to be put together by the reader.
        repo_.write("src/api/mod.rs", kApiMod);
        repo_.write("src/api/users.rs", "use axum::extract::Path;\n\n"
                                        "pub async fn list(Path(id): Path<String>) -> String {\n    id\n}\n\n"  // line 3
                                        "pub async fn create() -> &'static str {\n    \"created\"\n}\n");       // line 7
        repo_.write("src/commands.rs", "use tauri::State;\n\n#[tauri::command]\n"  // line 3
                                       "pub async fn save_note(text: String) -> Result<(), String> {\n    Ok(())\n}\n");
        // The table projects has no CREATE TABLE here; it is known only as the target of a foreign
        // key.
        repo_.write("src/db/schema.rs",
                    "pub const SCHEMA: &str = r#\"\n"
                    "CREATE TABLE IF NOT EXISTS notes (id TEXT PRIMARY KEY, project_id TEXT NOT NULL REFERENCES projects(id));\n"
                    "\"#;\n");
        // Covers two links from page to program: a template path whose ${id} must meet the route's
        // :id, and an invoke that names the Rust command.
        repo_.write("App/kestrune/ui/src/api.ts", "import { request } from \"./http\";\n\n"
                                                  "export function getUser(id: string) {\n"
                                                  "  return request<User>(\"GET\", `/api/users/${id}`);\n}\n\n"
                                                  "export function saveNote() {\n  return invoke('save_note');\n}\n");
        // The fetch here takes its path from a variable, so it names no route and must not add a
        // call.
        repo_.write("App/kestrune/ui/src/http.ts", "export function request<T>(method: string, path: string): Promise<T> {\n"
                                                   "  return fetch(path, { method }).then((r) => r.json());\n}\n");
        repo_.write("app/__init__.py", "# the app package\n");
        repo_.write("app/models.py", "class User:\n    pass\n");
        repo_.write("app/views.py", "from app.models import User\n\n\ndef show():\n    return User()\n");
        // Two modules named app.py in different subpackages, each imported as ".app".
        repo_.write("app/web/__init__.py", "");
        repo_.write("app/web/app.py", "def make():\n    pass\n");
        repo_.write("app/web/routes.py", "from .app import make\n");
        // app/cli has no __init__.py, unlike app/web, so the relative import beside it is resolved
        // in a namespace package.
        repo_.write("app/cli/app.py", "def main():\n    pass\n");
        repo_.write("app/cli/run.py", "from .app import main\n");
        // The module path is the prefix that makes "example.com/app/store" mean the directory
        // store of this repository, not an outside package.
        repo_.write("go.mod", "module example.com/app\n\ngo 1.20\n");
        repo_.write("cmd/main.go", "package main\n\nimport (\n\t\"fmt\"\n\n\t\"example.com/app/store\"\n)\n\n"
                                   "func main() { fmt.Println(store.Name()) }\n");
        repo_.write("store/store.go", "package store\n\nfunc Name() string { return \"store\" }\n");
        repo_.write("android/src/com/acme/util/Strings.kt", "package com.acme.util\n\nobject Strings {\n    const val NAME = \"n\"\n}\n");
        repo_.write("android/src/com/acme/app/Main.kt",
                    "package com.acme.app\n\nimport com.acme.util.Strings\n\nfun main() { println(Strings.NAME) }\n");
    }

    // The stored graph, looked up by key.
    struct Graph {
        json nodes;
        json edges;

        // Returns the first match, or null if there is none. The pointer leads into `nodes`, so it
        // is valid while this Graph lives unchanged.
        const json* node(std::string_view kind, std::string_view name, std::optional<std::string> qualifier = {}) const {
            for (const auto& n : nodes) {
                // Leaving the qualifier out asks for a node whose qualifier is null. Routes need
                // it: GET and POST on "/api/users/:id" differ in nothing else that is looked up
                // here.
                const json expected_qualifier = qualifier ? json(*qualifier) : json(nullptr);
                if (n["kind"] == kind && n["name"] == name && n["qualifier"] == expected_qualifier) return &n;
            }
            return nullptr;
        }
        std::vector<json> edges_between(const json* from, const json* to, std::string_view relation) const {
            std::vector<json> out;
            // A node that was not found gives an empty list, so a null result of node() may be
            // passed straight in.
            if (from == nullptr || to == nullptr) return out;
            for (const auto& e : edges) {
                if (e["source_id"] == (*from)["id"] && e["target_id"] == (*to)["id"] && e["relation"] == relation) out.push_back(e);
            }
            return out;
        }
        std::size_t count(std::string_view relation) const {
            return static_cast<std::size_t>(std::count_if(edges.begin(), edges.end(), [&](const json& e) { return e["relation"] == relation; }));
        }
    };
    Graph graph() {
        const json listing = json::parse(internal("GET", "/project/P/topology").body);
        // A snapshot of the last stored pass. After another rebuild it has to be taken again, and
        // pointers from the old one belong to the old one.
        return Graph{listing["data"]["nodes"], listing["data"]["edges"]};
    }

    // Exactly one edge of that relation between the two nodes, from that reader.
    static void expect_edge(const Graph& g, const json* from, const json* to, std::string_view relation,
                            std::string_view extractor, const std::string& what) {
        // The failing line would be the same for each edge, so the trace says which one was being
        // checked.
        SCOPED_TRACE(what);
        // A fatal check leaves only this helper, and the caller goes on to its next edge.
        ASSERT_NE(from, nullptr);
        ASSERT_NE(to, nullptr);
        const auto found = g.edges_between(from, to, relation);
        // Two equal edges would be a fault as much as none. The check also makes found[0] below
        // valid.
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0]["extractor"], extractor);
    }

    // Everything each reader finds in the fixture, with the routes mounted under `prefix`; each
    // group on its own, so that one missing node leaves the others checked.
    void expect_fixture_graph(const Graph& g, const std::string& prefix) {
        expect_routes(g, prefix);
        expect_command(g);
        expect_tables(g);
        expect_imports(g);
    }
    static void expect_routes(const Graph& g, const std::string& prefix) {
        const std::string route = prefix + "/users/:id";
        const json* get_route = g.node("route", route, "GET");
        const json* post_route = g.node("route", route, "POST");
        ASSERT_NE(get_route, nullptr) << g.nodes.dump();
        ASSERT_NE(post_route, nullptr) << g.nodes.dump();
        for (const auto& [node, method] : {std::pair{get_route, "GET"}, std::pair{post_route, "POST"}}) {
            EXPECT_EQ((*node)["attrs_json"], std::string(R"({"method":")") + method + "\"}");
            EXPECT_EQ((*node)["source_file"], "src/api/mod.rs");
            // The line is that of the .route() call, not that of the .nest() call below it, so it
            // stays the same when the mount changes.
            EXPECT_EQ((*node)["source_line"], kRouteLine);
        }
        const json* list = g.node("handler", "list");
        const json* create = g.node("handler", "create");
        ASSERT_NE(list, nullptr);
        ASSERT_NE(create, nullptr);
        EXPECT_EQ((*list)["source_file"], "src/api/users.rs");
        EXPECT_EQ((*list)["source_line"], 3);
        EXPECT_EQ((*create)["source_file"], "src/api/users.rs");
        EXPECT_EQ((*create)["source_line"], 7);
        expect_edge(g, get_route, list, "routes_to", "rust_routes", "GET route to list");
        expect_edge(g, post_route, create, "routes_to", "rust_routes", "POST route to create");
    }
    static void expect_command(const Graph& g) {
        // api.ts also appears as a ts_module in the import checks; the kind keeps its two nodes
        // apart. A null here is reported by expect_edge() further down.
        const json* ui = g.node("ui_module", "App/kestrune/ui/src/api.ts");
        const json* command = g.node("ipc_command", "save_note");
        ASSERT_NE(command, nullptr);
        EXPECT_EQ((*command)["source_file"], "src/commands.rs");
        EXPECT_EQ((*command)["source_line"], 3);
        expect_edge(g, ui, command, "invokes_ipc", "tauri_ipc", "invoke of save_note");
    }
    static void expect_tables(const Graph& g) {
        const json* notes = g.node("table", "notes");
        const json* projects = g.node("table", "projects");
        ASSERT_NE(notes, nullptr);
        ASSERT_NE(projects, nullptr);
        EXPECT_EQ((*notes)["attrs_json"], "{}");
        // The mark tells a table known through a reference from a declared one such as notes,
        // whose attributes are empty.
        EXPECT_EQ((*projects)["attrs_json"], R"({"discovered_via":"fk"})");
        expect_edge(g, notes, projects, "references_table", "db_fk", "notes references projects");
    }
    static void expect_imports(const Graph& g) {
        expect_edge(g, g.node("python_module", "app/views.py"), g.node("python_module", "app/models.py"), "imports",
                    "python_import", "python from-import");
        expect_edge(g, g.node("python_module", "app/web/routes.py"), g.node("python_module", "app/web/app.py"), "imports",
                    "python_import", "python relative import in a package");
        // Both routes.py and run.py import ".app", and each must reach the app.py in its own
        // directory.
        expect_edge(g, g.node("python_module", "app/cli/run.py"), g.node("python_module", "app/cli/app.py"), "imports",
                    "python_import", "python relative import in a namespace package");
        // The import text must be resolved before it names a node. Kept as written, ".app" would
        // merge the two modules into one.
        EXPECT_EQ(g.node("python_module", ".app"), nullptr) << "one node for two modules";
        EXPECT_EQ(g.node("python_module", "app.models"), nullptr) << "an imported file is one node, not two";
        // The importing file is named by its path, while the target keeps the qualified name from
        // the import.
        expect_edge(g, g.node("kotlin_module", "android/src/com/acme/app/Main.kt"),
                    g.node("kotlin_module", "com.acme.util.Strings"), "imports", "kotlin_import", "kotlin import");
        expect_edge(g, g.node("go_module", "cmd/main.go"), g.node("go_module", "example.com/app/store"), "imports",
                    "go_import", "go import block");
        // The use tree brings in two names from one module and must still give a single edge,
        // which expect_edge() checks.
        expect_edge(g, g.node("rust_module", "src/api/mod.rs"), g.node("rust_module", "src/api/users.rs"), "imports",
                    "rust_use", "rust use tree");
        expect_edge(g, g.node("ts_module", "App/kestrune/ui/src/api.ts"), g.node("ts_module", "App/kestrune/ui/src/http.ts"),
                    "imports", "ts_import", "ts import");
    }
};

TEST_F(TopologyReadersE2eTest, EveryReaderStoresItsGraphAndMovingAMountReplacesTheRoutes) {
    const json first = rebuild_and_wait(0);
    EXPECT_EQ(first[0]["errors_json"], "[]");
    const Graph g = graph();
    expect_fixture_graph(g, "/api");
    // The page's GET call reaches the GET route through the route normal form; nothing calls POST.
    expect_edge(g, g.node("ui_module", "App/kestrune/ui/src/api.ts"), g.node("route", "/api/users/:id", "GET"), "calls",
                "ui_rest", "request to the GET route");
    // The fetch with a variable path in http.ts adds no call, so the one just checked is the only
    // one.
    EXPECT_EQ(g.count("calls"), 1u) << g.edges.dump();

    const json summary = json::parse(internal("GET", "/project/P/topology/summary").body);
    std::set<std::string> readers;
    for (const auto& [name, count] : summary["counts_by_extractor"].items()) readers.insert(name);
    // Comparing whole sets catches a reader that stored no edge as well as an unexpected one.
    EXPECT_EQ(readers, (std::set<std::string>{"db_fk", "go_import", "kotlin_import", "python_import", "rust_routes",
                                              "rust_use", "tauri_ipc", "ts_import", "ui_rest"}))
        << summary.dump();

    std::string moved = kApiMod;
    // 12 is the length of .nest("/api" with its quotes and without the comma. The replacement
    // stays on the same line, so kRouteLine still holds.
    moved.replace(moved.find(".nest(\"/api\""), 12, ".nest(\"/v2\"");
    repo_.write("src/api/mod.rs", moved);
    repo_.commit_all("mount the users under /v2");
    // first.size() is the number of runs so far, as rebuild_and_wait() requires.
    const json second = rebuild_and_wait(first.size());
    EXPECT_EQ(second[0]["errors_json"], "[]");
    // A pass drops the nodes that no edge holds; this one also the two /api routes.
    EXPECT_EQ(second[0]["nodes_deleted"], first[0]["nodes_deleted"].get<int>() + 2);
    const Graph after = graph();
    expect_fixture_graph(after, "/v2");
    EXPECT_EQ(after.node("route", "/api/users/:id", "GET"), nullptr);
    EXPECT_EQ(after.node("route", "/api/users/:id", "POST"), nullptr);
    // The page still asks for /api/users, which no route serves now, so the old call must go and
    // no new one may appear.
    EXPECT_EQ(after.count("calls"), 0u) << after.edges.dump();
}

TEST_F(TopologyE2eTest, AnOversizedSourceFileIsNotReadAndTheRunSaysWhy) {
    // Sparse: half a gigabyte that a pass reading it whole would hold in memory.
    std::ofstream(repo_.dir() / "web/src/big.ts").close();
    // 512 << 20 is 536870912, the number of bytes the diagnostic below has to name.
    fs::resize_file(repo_.dir() / "web/src/big.ts", 512ull << 20);
    // And an ignore file of 200,000 rules, of which only the first ones are compiled.
    {
        // The inner scope closes the stream, so the whole file is on disk before activation reads
        // it. The first 5000 rules take under 120,000 bytes, so the rule limit is reached well
        // before the byte limit. No rule matches a path under web, so none hides the files checked
        // below.
        std::ofstream ignore(repo_.dir() / ".gitignore");
        for (int i = 0; i < 200000; ++i) ignore << "build-" << i << "/**/*.tmp" << i << "\n";
    }
    const auto activated = testing::activate_as_page(*app_, "P");
    ASSERT_EQ(activated->status, 200) << activated->body;
    ASSERT_TRUE(testing::poll_until([&] {
        return !home_.log_records_with_message("ignore file too large: only its first 5000 rules apply (limits: 524288 "
                                               "bytes per file, 5000 rules per project)").empty();
    }, 20s));
    // Zero runs are expected so far, so this relies on activation adding none of its own.
    const json seen = rebuild_and_wait(0);
    // Exactly one entry: the file is named with its size and the limit of 2 MiB, and the cut
    // ignore file is reported in the log instead.
    EXPECT_EQ(seen[0]["errors_json"],
              R"(["walk: web/src/big.ts not read: 536870912 bytes, over the 2097152-byte limit for source files"])");
    // The rest of the repository is read as before.
    EXPECT_EQ(nodes_by_name().count("web/src/lib/api.ts"), 1u);
}

TEST_F(TopologyReadersE2eTest, AHostileFileAndOneThatIsNotUtf8CostNothingElse) {
    // Thousands of CREATE TABLE openings that no ");" closes, 1 MiB of them.
    std::string big = "pub const M: &str = r#\"\n";
    while (big.size() < (1u << 20)) big += "CREATE TABLE t (id INTEGER REFERENCES u(id),\n";
    // Each line is 45 bytes, so the file holds about 23,000 openings. A reader that searched to
    // the end from each one would do quadratic work. At just over 1 MiB the file stays below the
    // size limit and is not skipped for its length.
    repo_.write("src/db/migrations/big.rs", big);
    // A lone E9 byte is a letter in Latin-1, but in UTF-8 it starts a three-byte sequence, which
    // the following space breaks. That space also ends the hex escape in the literal.
    repo_.write("src/api/latin1.rs", "// caf\xE9 au lait\npub fn brew() {}\n");
    repo_.commit_all("hostile files");

    // Asked for directly rather than through rebuild_and_wait(), so that another request can be
    // made before the wait and the pass can have 120 seconds instead of 60.
    const auto accepted = internal("POST", "/project/P/topology/rebuild");
    ASSERT_EQ(accepted.status, 202);
    // The API keeps answering while the pass runs.
    EXPECT_EQ(internal("GET", "/project/P/topology/summary").status, 200);
    json seen;
    ASSERT_TRUE(testing::poll_until([&] {
        seen = runs();
        return seen.size() == 1 && !seen[0]["finished_at"].is_null();
    }, 120s)) << seen.dump();
    EXPECT_EQ(seen[0]["errors_json"], "[]");
    const Graph g = graph();
    // Everything found without the two extra files must still be there, which shows that neither
    // stopped a reader before it reached the others.
    expect_fixture_graph(g, "/api");
    EXPECT_EQ(g.node("rust_module", "src/api/latin1.rs"), nullptr);
}

}  // namespace topology_e2e_test
}  // namespace kestrune
