// The agents' node reads through the real router: size-bounded forms, the list, neighbours.
#include "api/handlers/context_node_mcp.hpp"

#include "api/plan_routes_fixture.hpp"
#include "support/main_db.hpp"

namespace kestrune::api::testing {
namespace {

// Reads nodes the way an agent does, with a project token and no project in the node paths, and
// checks how large content is cut down, which nodes are visible and what surrounds a node. node()
// writes rows directly, which gives a test control over id, project, active flag and creation
// time, and get() then asks through the router. Keys are compared through ordered_json where their
// order is part of the answer.
class ContextNodeMcpRoutesTest : public PlanRoutesTest {
protected:
    void node(const std::string& id, const std::string& content, const std::string& project = "P", int active = 1,
              const std::string& created_at = "2026-01-01T00:00:00.000Z") {
        // The lock is held until the helper returns, so it is released before the test sends its
        // next request.
        auto held = db::db_lock_guard(*state_->db, "test::node");
        // Parameters are bound, so content of any size or with quotes needs no escaping. ?1 is
        // used twice: the id doubles as the name.
        auto done = held.guard->execute(
            "INSERT INTO context_node (id, project_id, name, type, scope_level, content, active, created_at) "
            "VALUES (?1, ?2, ?1, 'spec', 'project', ?3, ?4, ?5)",
            id, project, content, static_cast<std::int64_t>(active), created_at);
        // A fatal failure here leaves just this helper; the calling test carries on and fails at
        // its own checks.
        ASSERT_TRUE(done) << done.error();
    }
    // The token decides which project is read; passing kTokenQ is how a test looks from project Q.
    Response get(const std::string& path, const std::string& token = kTokenP) { return mcp("GET", token, path); }
    static std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
        std::vector<std::string> keys;
        for (const auto& [key, _] : object.items()) keys.push_back(key);
        return keys;
    }
    // A long node: a preamble and level-2 sections "Setup", "Use", "Setup", each padded past 8192 bytes in all.
    static std::string long_sectioned() {
        // Three pads of 3000 bytes plus 33 bytes of intro, headings and line breaks make 9033
        // bytes, above the 8192 at which a node is no longer sent whole.
        const std::string pad(3000, 'x');
        return "intro\n## Setup\n" + pad + "\n## Use\n" + pad + "\n## Setup\n" + pad;
    }
};

// The limit is inclusive: 8192 bytes go out whole, and 8193 are already split into two chunks.
TEST_F(ContextNodeMcpRoutesTest, SizeRuleAndPages) {
    node("exact", std::string(8192, 'a'));
    node("over", std::string(8193, 'a'));
    node("long", std::string(20000, 'a'));
    std::string wide;
    // Each round adds one character of three bytes, so the node has 9000 bytes but 3000
    // characters. This tells a limit in bytes apart from a chunk measured in characters.
    for (int i = 0; i < 3000; ++i) wide += "\xE2\x82\xAC";
    node("wide", wide);

    const auto exact = nlohmann::ordered_json::parse(get("/spec/node/exact").http.body);
    EXPECT_EQ(exact["truncated"], false);
    EXPECT_EQ(exact["content"].get<std::string>().size(), 8192u);
    EXPECT_FALSE(exact.contains("chunk"));
    // Pins the number of members of an untruncated answer, so a member added to it by accident
    // shows up here.
    EXPECT_EQ(keys_of(exact).size(), 13u);

    EXPECT_EQ(json_of(get("/spec/node/over"))["chunk_count"], 2);

    Response first = get("/spec/node/long");
    ASSERT_EQ(first.status(), 200) << first.http.body;
    const auto page0 = nlohmann::ordered_json::parse(first.http.body);
    EXPECT_EQ(page0["truncated"], true);
    EXPECT_EQ(page0["chunk"], 0);
    EXPECT_EQ(page0["chunk_count"], 3);
    EXPECT_EQ(page0["content"].get<std::string>().size(), 8192u);
    const auto keys = keys_of(page0);
    // The paging members follow the node's own, in this order.
    EXPECT_EQ(std::vector<std::string>(keys.end() - 3, keys.end()),
              (std::vector<std::string>{"truncated", "chunk", "chunk_count"}));
    // Chunks count from 0. Of 20000 bytes, chunks 0 and 1 take 8192 each, which leaves 20000 -
    // 16384 = 3616 for chunk 2; chunk 3 is therefore the first one out of range.
    EXPECT_EQ(json_of(get("/spec/node/long?chunk=2"))["content"].get<std::string>().size(), 3616u);
    Response past = get("/spec/node/long?chunk=3");
    EXPECT_EQ(past.status(), 400);
    EXPECT_EQ(past.http.body, error_body("VALIDATION_ERROR", "chunk 3 out of range; chunk_count=3"));

    // full=true wins over chunk: chunk 5 would be out of range, yet it is ignored and the whole
    // content comes back.
    const auto full = json_of(get("/spec/node/long?full=true&chunk=5"));
    EXPECT_EQ(full["truncated"], false);
    EXPECT_FALSE(full.contains("chunk"));

    // Over the limit by bytes, hence truncated, yet its 3000 characters fit into one chunk, so the
    // content is complete and no character is cut in half. Without headings there are no sections
    // to choose from, and the sections parameter has no effect.
    const auto wide_page = json_of(get("/spec/node/wide?sections=x"));
    EXPECT_EQ(wide_page["truncated"], true);
    EXPECT_EQ(wide_page["chunk_count"], 1);
    EXPECT_EQ(wide_page["content"], wide);
}

TEST_F(ContextNodeMcpRoutesTest, OutlineAndSections) {
    node("long", long_sectioned());
    node("short", "## A\nshort");
    node("deep", "### Deep\n" + std::string(9000, 'd'));

    // A long node with level-2 headings answers with its outline instead of a chunk, even when a
    // chunk is asked for.
    const auto outline = nlohmann::ordered_json::parse(get("/spec/node/long?chunk=1").http.body);
    // The content is just the text before the first heading, without its line break; that preamble
    // gets no outline entry.
    EXPECT_EQ(outline["content"], "intro");
    EXPECT_EQ(outline["truncated"], true);
    EXPECT_FALSE(outline.contains("chunk"));
    ASSERT_EQ(outline["outline"].size(), 3u);
    // Heading and pad make 9 + 3000 = 3009 bytes, and a quarter of that, rounded up, is 753.
    EXPECT_EQ(outline["outline"][0].dump(), R"({"section_id":"setup","heading":"Setup","level":2,"approx_tokens":753})");
    // Ids are the headings in lower case; a repeated heading gets a number, starting at -1 for its
    // second occurrence, so each id names one section.
    EXPECT_EQ(outline["outline"][2]["section_id"], "setup-1");

    const auto chosen = json_of(get("/spec/node/long?sections=setup-1,%20use,use"));
    // Sections come back in document order, each once, however they were asked for; the space
    // after the comma is dropped. sections_returned, in contrast, echoes the request's order and
    // its repeats.
    EXPECT_EQ(chosen["content"], "## Use\n" + std::string(3000, 'x') + "\n\n## Setup\n" + std::string(3000, 'x'));
    EXPECT_EQ(chosen["sections_returned"], nlohmann::json::parse(R"(["setup-1","use","use"])"));

    struct Refusal {
        std::string path;
        std::string message;
    };
    // Ids are case-sensitive, and the message lists the valid ones in document order. The last
    // case uses a node small enough to be sent whole, which shows that sections with full is
    // refused before size matters.
    const Refusal refusals[] = {
        {"/spec/node/long?sections=Setup", "unknown section id; valid ids: setup, use, setup-1"},
        {"/spec/node/long?sections=", "unknown section id; valid ids: setup, use, setup-1"},
        {"/spec/node/long?full=true&sections=setup", "sections and full are mutually exclusive"},
        {"/spec/node/short?full=true&sections=a", "sections and full are mutually exclusive"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.path);
        Response refused = get(r.path);
        EXPECT_EQ(refused.status(), 400);
        EXPECT_EQ(refused.http.body, error_body("VALIDATION_ERROR", r.message));
    }
    EXPECT_EQ(get("/spec/node/long?full=maybe").status(), 400);
    EXPECT_EQ(get("/spec/node/long?chunk=-1").status(), 400);

    // A node within the limit is sent whole and its sections parameter is not checked, so an
    // unknown id is no error here.
    EXPECT_EQ(json_of(get("/spec/node/short?sections=nope"))["content"], "## A\nshort");
    // A level-3 heading opens no section, so this node falls back to chunks: 9 + 9000 = 9009 bytes
    // make two.
    EXPECT_EQ(json_of(get("/spec/node/deep?sections=x"))["chunk_count"], 2);
}

// An inactive node, a node of another project and an id that does not exist get the same 404 text,
// so the answer does not reveal which it was.
TEST_F(ContextNodeMcpRoutesTest, OnlyActiveNodesOfTheTokensProject) {
    node("off", "x", "P", 0);
    node("theirs", "x", "Q");
    for (const std::string id : {"off", "theirs", "ghost"}) {
        for (const std::string suffix : {"", "/neighbors"}) {
            SCOPED_TRACE(id + suffix);
            Response missing = get("/spec/node/" + id + suffix);
            EXPECT_EQ(missing.status(), 404);
            EXPECT_EQ(missing.http.body, error_body("NOT_FOUND", "context node " + id + " not found"));
        }
    }
    // The same row answers under its own project's token, so the 404 above came from the project
    // check and not from a missing row.
    EXPECT_EQ(get("/spec/node/theirs", kTokenQ).status(), 200);
}

TEST_F(ContextNodeMcpRoutesTest, ListPagesNewestFirst) {
    node("a", "x", "P", 1, "2026-01-01T00:00:01.000Z");
    node("b", "x", "P", 1, "2026-01-01T00:00:02.000Z");
    node("c", "x", "P", 1, "2026-01-01T00:00:03.000Z");
    node("off", "x", "P", 0, "2026-01-01T00:00:04.000Z");
    node("q", "x", "Q", 1, "2026-01-01T00:00:05.000Z");

    // A limit of 0 is raised to 1. The rows "off" and "q" are newer than "c", but one is inactive
    // and the other belongs to Q, so "c" leads.
    const auto first = json_of(get("/project/context-nodes?limit=0"));
    ASSERT_EQ(first["data"].size(), 1u);
    EXPECT_EQ(first["data"][0]["id"], "c");
    EXPECT_EQ(first["has_more"], true);
    // The cursor is the creation time of the last node on the page.
    EXPECT_EQ(first["next_cursor"], "2026-01-01T00:00:03.000Z");

    // The bound is exclusive: "c" has exactly this time and is not repeated. The project_id in the
    // query is ignored, since the token already names P.
    const auto rest = json_of(get("/project/context-nodes?after=2026-01-01T00:00:03.000Z&project_id=Q"));
    ASSERT_EQ(rest["data"].size(), 2u);
    EXPECT_EQ(rest["data"][0]["id"], "b");
    EXPECT_EQ(rest["data"][1]["id"], "a");
    EXPECT_EQ(rest["has_more"], false);
    EXPECT_TRUE(rest["next_cursor"].is_null());
    EXPECT_EQ(get("/project/context-nodes?limit=x").status(), 400);
}

TEST_F(ContextNodeMcpRoutesTest, NeighborsSortedEdgesOfTheProjectAndGovernedCode) {
    node("n", "x");
    node("peer", "x");
    node("off", "x", "P", 0);
    node("theirs", "x", "Q");
    // Two edges should survive, "in" and "out". "dead" has an inactive node at its other end, and
    // the two foreign edges lead to project Q, one in each direction. The mapping, topology and
    // snapshot rows feed the governed code.
    exec("INSERT INTO context_edge (id, source_node_id, target_node_id, relationship, origin, confidence, signals_json, "
         "created_at) VALUES "
         "('in', 'peer', 'n', 'depends_on', 'auto', 0.5, '{\"k\":1}', '2026-01-01T00:00:01.000Z'),"
         "('out', 'n', 'peer', 'related_to', 'manual', NULL, '{}', '2026-01-01T00:00:02.000Z'),"
         "('dead', 'off', 'n', 'depends_on', 'manual', NULL, '{}', '2026-01-01T00:00:03.000Z'),"
         "('foreign-in', 'theirs', 'n', 'depends_on', 'manual', NULL, '{}', '2026-01-01T00:00:04.000Z'),"
         "('foreign-out', 'n', 'theirs', 'depends_on', 'manual', NULL, '{}', '2026-01-01T00:00:05.000Z');"
         "INSERT INTO file_mapping (project_id, glob_pattern, context_node_id) VALUES ('P', 'src/*.rs', 'n');"
         "INSERT INTO topology_node (id, project_id, kind, name, source_file) VALUES "
         "('t1', 'P', 'module', 'main', 'src\\main.rs'), ('t2', 'P', 'module', 'deep', 'src/a/b.rs');"
         "INSERT INTO fs_snapshot (project_id, relative_path, size, mtime_ms) VALUES ('P', 'src/lib.rs', 1, 1);");

    Response answer = get("/spec/node/n/neighbors");
    ASSERT_EQ(answer.status(), 200) << answer.http.body;
    EXPECT_EQ(answer.http.body,
              R"({"governs":{"capped":false,"files":["src/lib.rs"],"nodes":[{"id":"t1","kind":"module","name":"main",)"
              R"("source_file":"src\\main.rs"}],"total":1,"total_files":1},)"
              R"("inbound":[{"confidence":0.5,"created_at":"2026-01-01T00:00:01.000Z","id":"in","last_verified_at":null,)"
              R"("origin":"auto","relationship":"depends_on","signals_json":"{\"k\":1}","source_node_id":"peer",)"
              R"("target_node_id":"n"}],"node_id":"n",)"
              R"("outbound":[{"confidence":null,"created_at":"2026-01-01T00:00:02.000Z","id":"out",)"
              R"("last_verified_at":null,"origin":"manual","relationship":"related_to","signals_json":"{}",)"
              R"("source_node_id":"n","target_node_id":"peer"}]})");

    // The bracket is never closed. One unusable glob fails the entire answer, although the node's
    // other mapping is still valid.
    exec("INSERT INTO file_mapping (project_id, glob_pattern, context_node_id) VALUES ('P', 'src/[a.rs', 'n');");
    Response bad = get("/spec/node/n/neighbors");
    EXPECT_EQ(bad.status(), 400);
    // Just the start is compared; the reason after the colon is left open.
    EXPECT_TRUE(json_of(bad)["error"]["message"].get<std::string>().starts_with("invalid glob 'src/[a.rs': "))
        << bad.http.body;

    node("bare", "x");
    // The broken glob belongs to "n" and does not disturb this node. A node without mappings still
    // gets the full governs object, with empty lists and zeros rather than null.
    EXPECT_EQ(json_of(get("/spec/node/bare/neighbors"))["governs"].dump(),
              R"({"capped":false,"files":[],"nodes":[],"total":0,"total_files":0})");
}

}  // namespace
}  // namespace kestrune::api::testing
