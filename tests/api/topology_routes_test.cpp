// The topology routes through the real router, internal and MCP: the graph, one node, the
// summary, the runs, the rebuild request and the events stream.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/api_test_support.hpp"
#include "api/routes.hpp"
#include "context_engine/topology/topology_event.hpp"
#include "services/changes/change_channels.hpp"
#include "support/eventually.hpp"
#include "support/isolated_home.hpp"

namespace kestrune::api {
namespace topology_routes_test {

using nlohmann::json;
using testing::kTestToken;
using namespace std::chrono_literals;

// Must equal P's mcp_token in the seed below. The MCP paths carry no project id, so this token
// alone selects the project.
constexpr const char* kTokenP = "tok-project-p-0123456789";

// P: main.ts imports api.ts and the unresolved ./styles.css; Q: one node that imports itself.
constexpr const char* kSeed = R"SQL(
INSERT INTO project (id, name, goal_statement, mcp_token) VALUES ('P', 'P', '', 'tok-project-p-0123456789'), ('Q', 'Q', '', 'tok-project-q-0123456789');
INSERT INTO topology_node (id, project_id, kind, name, qualifier, source_file, source_line, attrs_json, created_at, updated_at) VALUES
  ('n-main', 'P', 'ts_module', 'web/src/main.ts', NULL, 'web/src/main.ts', NULL, '{}', '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z'),
  ('n-api', 'P', 'ts_module', 'web/src/lib/api.ts', NULL, 'web/src/lib/api.ts', NULL, '{}', '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z'),
  ('n-css', 'P', 'ts_module', './styles.css', NULL, NULL, NULL, '{"unresolved":true}', '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z'),
  ('q-self', 'Q', 'ts_module', 'q.ts', NULL, 'q.ts', NULL, '{}', '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z');
INSERT INTO topology_edge (id, project_id, source_id, target_id, relation, extractor, source_file, source_line, attrs_json, created_at) VALUES
  ('e-api', 'P', 'n-main', 'n-api', 'imports', 'ts_import', 'web/src/main.ts', 1, '{}', '2026-01-01T00:00:01.000Z'),
  ('e-css', 'P', 'n-main', 'n-css', 'imports', 'ts_import', 'web/src/main.ts', 2, '{}', '2026-01-01T00:00:02.000Z'),
  ('q-loop', 'Q', 'q-self', 'q-self', 'imports', 'ts_import', NULL, NULL, '{}', '2026-01-01T00:00:01.000Z');
INSERT INTO topology_extraction_run (id, project_id, started_at, finished_at, trigger, files_processed, errors_json) VALUES
  ('r-old', 'P', '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:03.000Z', 'manual', 3, '[]'),
  ('r-new', 'P', '2026-01-02T00:00:00.000Z', NULL, 'watcher', 0, '[]');
)SQL";

// Fixture that sends the same kind of question through both doors: internal() names the project in
// the path, mcp() is bound to P by its token. Tests on project Q or on unknown projects therefore
// use internal().
class TopologyRoutesTest : public ::testing::Test {
protected:
    // Sends the local token without the UI capability; the topology routes tested here, the
    // rebuild included, accept that.
    Response internal(const std::string& method, const std::string& path) {
        const Router router = build_router(state_);
        return testing::run(router, testing::make_request(method, "/api/v1/internal" + path,
                                                          {{"X-Kestrune-Local-Token", kTestToken}}));
    }
    Response mcp(const std::string& method, const std::string& path) {
        const Router router = build_router(state_);
        return testing::run(router, testing::make_request(method, "/api/v1/mcp" + path,
                                                          {{"X-Kestrune-Project-Token", kTokenP}}));
    }
    // The answer's whole body: a streamed one is read until its writer closes it.
    static std::string whole_body(const Response& answer) {
        // Small answers may arrive complete in `body` while listings come as a stream, so callers
        // need not know which one they got.
        if (!answer.http.stream) return answer.http.body;
        std::string body;
        bool closed = false;
        // EXPECT is used because an ASSERT cannot leave a function that returns a value. After 60
        // seconds without a close, the partial text is returned and the caller's JSON parse then
        // fails as well.
        EXPECT_TRUE(kestrune::testing::eventually(
            [&] {
                // The chunks are appended before `closed` is returned, so text handed over
                // together with the close is not lost.
                for (auto& chunk : answer.http.stream->drain(closed)) body += chunk;
                return closed;
            },
            60s));
        return body;
    }
    // Keeps the order of the records, so comparing the result checks sorting as well as content.
    static std::vector<std::string> ids(const json& records) {
        std::vector<std::string> out;
        for (const auto& record : records) out.push_back(record["id"]);
        return out;
    }

    // GoogleTest creates a new fixture object for each test, so every test starts from a newly
    // seeded database.
    std::shared_ptr<app::AppState> state_ = testing::test_state_with_main_db(kSeed);
};

TEST_F(TopologyRoutesTest, ListingHoldsTheWholeGraphAndTheNewestRun) {
    // Both answers go through the same checks, which holds the internal and the MCP listing to one
    // format.
    for (const auto& [name, answer] : {std::pair{"internal", internal("GET", "/project/P/topology")},
                                       std::pair{"mcp", mcp("GET", "/project/topology")}}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(answer.status(), 200) << answer.http.body;
        EXPECT_EQ(*answer.http.headers.find("Content-Type"), "application/json");
        // The ordered variant keeps the members as sent. Plain json sorts its keys, and "data"
        // would then come first whatever the route wrote.
        const auto listing = nlohmann::ordered_json::parse(whole_body(answer));
        EXPECT_EQ(listing.begin().key(), "data");
        // Nodes by kind, then name; edges by created_at.
        EXPECT_EQ(ids(listing["data"]["nodes"]), (std::vector<std::string>{"n-css", "n-api", "n-main"}));
        EXPECT_EQ(ids(listing["data"]["edges"]), (std::vector<std::string>{"e-api", "e-css"}));
        // attrs_json is passed on as the stored text, a JSON string inside the answer, not as a
        // nested object.
        EXPECT_EQ(listing["data"]["nodes"][0]["attrs_json"], R"({"unresolved":true})");
        EXPECT_TRUE(listing["data"]["nodes"][0]["source_file"].is_null());
        // r-new started a day after r-old and has not finished: the newest run is chosen by its
        // start, and an unfinished one counts.
        EXPECT_EQ(listing["last_run"]["id"], "r-new");
        EXPECT_TRUE(listing["last_run"]["finished_at"].is_null());
    }
    // An unknown project is not an error for the listing; it answers 200 with empty arrays and a
    // null run.
    const Response empty = internal("GET", "/project/nobody/topology");
    ASSERT_EQ(empty.status(), 200);
    EXPECT_EQ(whole_body(empty), R"({"data":{"nodes":[],"edges":[]},"last_run":null})");
}

TEST_F(TopologyRoutesTest, ALargeListingIsStreamedAndWaitsForASlowClient) {
    // About 4 MB of answer: 8,000 nodes in a ring of imports.
    auto guard = db::lock_db(state_->db, "test::seed");
    ASSERT_TRUE(guard);
    // Node x imports node (x + 1) % 8000, so big7999 points back to big0 and 8,000 nodes give
    // exactly 8,000 edges.
    ASSERT_TRUE((*guard)->execute_batch(
        "WITH RECURSIVE i(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM i WHERE x + 1 < 8000) "
        "INSERT INTO topology_node (id, project_id, kind, name, source_file) "
        "SELECT 'big' || x, 'Q', 'ts_module', printf('src/some/longer/folder/name/module%06d.ts', x), "
        "printf('src/some/longer/folder/name/module%06d.ts', x) FROM i;"
        "WITH RECURSIVE i(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM i WHERE x + 1 < 8000) "
        "INSERT INTO topology_edge (project_id, source_id, target_id, relation, extractor, source_file, source_line) "
        "SELECT 'Q', 'big' || x, 'big' || ((x + 1) % 8000), 'imports', 'ts_import', "
        "printf('src/some/longer/folder/name/module%06d.ts', x), 1 FROM i;"));
    { db::DbLockGuard release = std::move(*guard); }

    // The seeding lock had to be released in the block above: the listing takes the same database
    // lock and would otherwise wait for this test.
    const Response answer = internal("GET", "/project/Q/topology");
    ASSERT_EQ(answer.status(), 200);
    ASSERT_TRUE(answer.http.stream);
    // Nobody reads: the writer stops once about a megabyte waits.
    std::this_thread::sleep_for(500ms);  // time for the writer to fill what nobody reads
    bool closed = false;
    std::string body;
    for (const auto& chunk : answer.http.stream->drain(closed)) body += chunk;
    // Not closed means that the writer still has text to send; it is waiting, not finished.
    EXPECT_FALSE(closed);
    EXPECT_GT(body.size(), 0u);
    // The limit is 1,048,576 bytes plus 131,072 of slack, since the chunk that reaches the limit
    // may go beyond it. Without the wait for the reader, nearly the whole answer could be queued
    // here.
    EXPECT_LE(body.size(), 1024u * 1024u + 128u * 1024u);

    // What was drained above cannot be read again, so the rest is appended to it. Draining makes
    // room, which lets the writer go on to the end.
    body += whole_body(answer);
    const json listing = json::parse(body);
    // The 8,000 new rows join the seeded q-self and its edge q-loop, hence 8,001 of both.
    EXPECT_EQ(listing["data"]["nodes"].size(), 8001u);
    EXPECT_EQ(listing["data"]["edges"].size(), 8001u);
    // Index 0 is the seeded 'q.ts', which sorts before 'src/...'; the first generated module
    // follows it.
    EXPECT_EQ(listing["data"]["nodes"][1]["name"], "src/some/longer/folder/name/module000000.ts");
    EXPECT_TRUE(listing["last_run"].is_null());
}

TEST_F(TopologyRoutesTest, NodeAnswersItsEdgesAndOnMcpItsNeighbours) {
    const Response main = internal("GET", "/project/P/topology/node/n-main");
    ASSERT_EQ(main.status(), 200) << main.http.body;
    const auto detail = nlohmann::ordered_json::parse(main.http.body);
    std::vector<std::string> members;
    for (auto it = detail.begin(); it != detail.end(); ++it) members.push_back(it.key());
    // The exact member list also shows that the internal answer has no "neighbors"; that member
    // belongs to the MCP answer checked below.
    EXPECT_EQ(members, (std::vector<std::string>{"node", "inbound", "outbound"}));
    EXPECT_EQ(detail["node"]["id"], "n-main");
    // Nothing imports main.ts, and the empty side is an array, not null or a missing member.
    EXPECT_EQ(detail["inbound"], json::array());
    EXPECT_EQ(ids(detail["outbound"]), (std::vector<std::string>{"e-api", "e-css"}));

    const Response api = mcp("GET", "/project/topology/node/n-api");
    ASSERT_EQ(api.status(), 200) << api.http.body;
    const auto neighbourhood = json::parse(api.http.body);
    EXPECT_EQ(ids(neighbourhood["inbound"]), std::vector<std::string>{"e-api"});
    EXPECT_EQ(neighbourhood["outbound"], json::array());
    // The neighbour is the node at the other end of e-api, given as a record with its own id.
    EXPECT_EQ(ids(neighbourhood["neighbors"]), std::vector<std::string>{"n-main"});

    // A self-loop is inbound and outbound at once.
    const auto loop = json::parse(internal("GET", "/project/Q/topology/node/q-self").http.body);
    EXPECT_EQ(ids(loop["inbound"]), std::vector<std::string>{"q-loop"});
    EXPECT_EQ(ids(loop["outbound"]), std::vector<std::string>{"q-loop"});
}

TEST_F(TopologyRoutesTest, NodeOfAnotherProjectIsNotFound) {
    // The requests are sent while this array is being initialised; the loop only inspects the
    // stored answers.
    const struct {
        const char* name;
        Response answer;
        const char* id;
    } cases[] = {
        {"internal, another project's node", internal("GET", "/project/P/topology/node/q-self"), "q-self"},
        {"internal, no such node", internal("GET", "/project/P/topology/node/nope"), "nope"},
        {"mcp, another project's node", mcp("GET", "/project/topology/node/q-self"), "q-self"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.answer.status(), 404);
        const auto body = json::parse(c.answer.http.body);
        EXPECT_EQ(body["error"]["code"], "NOT_FOUND");
        // A node of another project gets the same message as one that does not exist, so the
        // answer does not reveal that the id is in use elsewhere.
        EXPECT_EQ(body["error"]["message"], std::string("topology node: ") + c.id);
    }
}

TEST_F(TopologyRoutesTest, SummaryCountsAndRanksByDegree) {
    const Response summary = internal("GET", "/project/P/topology/summary");
    ASSERT_EQ(summary.status(), 200) << summary.http.body;
    const auto body = nlohmann::ordered_json::parse(summary.http.body);
    EXPECT_EQ(body["project_id"], "P");
    EXPECT_EQ(body["counts_by_kind"], json::parse(R"({"ts_module":3})"));
    EXPECT_EQ(body["counts_by_extractor"], json::parse(R"({"ts_import":2})"));
    // main.ts first; the equal degrees after it in kind-then-name order.
    EXPECT_EQ(body["top_nodes_by_degree"],
              nlohmann::ordered_json::parse(
                  R"([{"id":"n-main","kind":"ts_module","name":"web/src/main.ts","degree":2},)"
                  R"({"id":"n-css","kind":"ts_module","name":"./styles.css","degree":1},)"
                  R"({"id":"n-api","kind":"ts_module","name":"web/src/lib/api.ts","degree":1}])"));
    EXPECT_EQ(body["last_run"]["id"], "r-new");

    // The MCP path names no project; the P in the answer comes from the token.
    const auto loop = json::parse(mcp("GET", "/project/topology/summary").http.body);
    EXPECT_EQ(loop["project_id"], "P");
    const auto self = json::parse(internal("GET", "/project/Q/topology/summary").http.body);
    // The single edge q-loop starts and ends at q-self, so it adds one to the degree at each end.
    EXPECT_EQ(self["top_nodes_by_degree"][0]["degree"], 2);

    // As with the listing, an unknown project gives empty objects and arrays and a null run.
    EXPECT_EQ(internal("GET", "/project/X/topology/summary").http.body,
              R"({"project_id":"X","counts_by_kind":{},"counts_by_extractor":{},"top_nodes_by_degree":[],"last_run":null})");
}

TEST_F(TopologyRoutesTest, SummaryKeepsTenNodesAndCountsEdgesWhoseEndsHaveNoRow) {
    {
        // The inner block ends the lock before the request below needs it.
        auto held = db::lock_db(*state_->db, "test::seed");
        ASSERT_TRUE((*held)->execute_batch(
            "INSERT INTO project (id, name, goal_statement, mcp_token) VALUES ('R', 'R', '', 'tok-r');"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 12) "
            "INSERT INTO topology_node (id, project_id, kind, name) SELECT 'r' || i, 'R', 'ts_module', printf('m%02d', i) FROM n;"
            // The edges' ends are other rows too, but only the nodes' own rows enter the ranking.
            "PRAGMA foreign_keys = OFF;"
            "INSERT INTO topology_edge (id, project_id, source_id, target_id, relation, extractor) VALUES "
            "('ghost', 'R', 'gone-1', 'gone-2', 'imports', 'rust_use');"
            "PRAGMA foreign_keys = ON;"));
    }
    const auto body = json::parse(internal("GET", "/project/R/topology/summary").http.body);
    // Twelve nodes of degree 0 are cut to ten. With all degrees equal the name decides, and the
    // zero-padded names make text order match number order: m01 to m10 stay, m11 and m12 drop out.
    ASSERT_EQ(body["top_nodes_by_degree"].size(), 10u);
    EXPECT_EQ(body["top_nodes_by_degree"][0]["name"], "m01");
    EXPECT_EQ(body["top_nodes_by_degree"][9]["name"], "m10");
    EXPECT_EQ(body["top_nodes_by_degree"][9]["degree"], 0);
    // The edge counts under its extractor although neither of its ends has a node row; the node
    // ranking is not affected by it.
    EXPECT_EQ(body["counts_by_extractor"], json::parse(R"({"rust_use":1})"));
}

TEST_F(TopologyRoutesTest, RunsAreTheFiftyNewestNewestFirst) {
    {
        auto held = db::lock_db(*state_->db, "test::seed");
        // Run i starts at second i. The last one is written as ':60', which is no ordinary clock
        // time but sorts after ':59' as text, and that is enough for the order tested here.
        ASSERT_TRUE((*held)->execute_batch(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60) "
            "INSERT INTO topology_extraction_run (id, project_id, started_at, trigger) "
            "SELECT printf('q%02d', i), 'Q', printf('2026-03-01T00:00:%02d.000Z', i), 'watcher' FROM n;"));
    }
    const auto runs = json::parse(internal("GET", "/project/Q/topology/runs").http.body);
    ASSERT_EQ(runs.size(), 50u);
    EXPECT_EQ(runs.front()["id"], "q60");
    // Sixty runs cut to the fifty newest leave q60 down to q11; q10 and older are left out.
    EXPECT_EQ(runs.back()["id"], "q11");

    const Response p = mcp("GET", "/project/topology/runs");
    ASSERT_EQ(p.status(), 200);
    EXPECT_EQ(ids(json::parse(p.http.body)), (std::vector<std::string>{"r-new", "r-old"}));
    // Unlike the rebuild request, which answers 404, reading the runs of an unknown project gives
    // an empty list.
    EXPECT_EQ(internal("GET", "/project/unknown/topology/runs").http.body, "[]");
}

TEST_F(TopologyRoutesTest, ReadsAnswerAPoisonedLockWith500) {
    // After this, taking the database lock fails, so each read has to report the failure instead
    // of an empty result.
    kestrune::testing::poison_db_lock(*state_->db);
    // The full listing is among them: although it can be streamed, the lock failure must be known
    // before streaming begins, because the status could not be changed afterwards.
    for (const std::string path : {"/project/P/topology", "/project/P/topology/node/n-main", "/project/P/topology/summary",
                                   "/project/P/topology/runs"}) {
        SCOPED_TRACE(path);
        const Response answer = internal("GET", path);
        EXPECT_EQ(answer.status(), 500);
        EXPECT_EQ(json::parse(answer.http.body)["error"]["message"], "poisoned lock: another task failed inside");
    }
}

TEST_F(TopologyRoutesTest, RebuildQueuesAManualPassOrAnswers503) {
    // No sink attached yet: nobody would take the request.
    Response refused = internal("POST", "/project/P/topology/rebuild");
    EXPECT_EQ(refused.status(), 503);
    EXPECT_EQ(json::parse(refused.http.body)["error"]["message"], "derive queue full: channel closed");

    {
        // The receiver lives only in this block. Its destruction closes the channel, which the
        // last request of the test depends on.
        auto receiver = state_->change_channels->attach_topology_sink();
        const Response unknown = internal("POST", "/project/unknown/topology/rebuild");
        EXPECT_EQ(unknown.status(), 404);
        EXPECT_EQ(unknown.http.body, R"({"error":{"code":"NOT_FOUND","message":"project not found: unknown"}})");
        const Response accepted = internal("POST", "/project/P/topology/rebuild");
        EXPECT_EQ(accepted.status(), 202);
        EXPECT_EQ(accepted.http.body, "");
        ASSERT_EQ(mcp("POST", "/project/topology/rebuild").status(), 202);
        // Two requests were accepted, so two messages wait and a third read finds nothing. This
        // also proves that the refused request for the unknown project queued nothing.
        auto first = receiver.try_receive();
        auto second = receiver.try_receive();
        ASSERT_TRUE(first && second);
        EXPECT_FALSE(receiver.try_receive());
        EXPECT_EQ(first->project_id, "P");
        EXPECT_EQ(second->project_id, "P");
        EXPECT_EQ(second->trigger, services::changes::TopologyTrigger::Manual);
        // A manual request lists no changed paths, since it does not come from particular file
        // changes.
        EXPECT_TRUE(second->changed_paths.empty());

        // Offers messages until one is refused, so the test needs no knowledge of the queue's
        // capacity. Nothing is read from the receiver meanwhile, so the queue is still full for
        // the next request.
        while (state_->change_channels->offer_topology({"fill", {}, services::changes::TopologyTrigger::Watcher}) ==
               core::TrySend::Sent) {
        }
        const Response full = internal("POST", "/project/P/topology/rebuild");
        EXPECT_EQ(full.status(), 503);
        const auto body = json::parse(full.http.body);
        EXPECT_EQ(body["error"]["code"], "SERVICE_UNAVAILABLE");
        // A full queue and a closed channel share the status 503 and the beginning of the message;
        // the ending tells them apart.
        EXPECT_EQ(body["error"]["message"], "derive queue full: no available capacity");
    }
    // The sink's receiver is gone.
    refused = mcp("POST", "/project/topology/rebuild");
    EXPECT_EQ(json::parse(refused.http.body)["error"]["message"], "derive queue full: channel closed");
}

// Adds the newly arrived chunks to `so_far` and returns all text up to now. Searching the whole
// text finds a frame even when it was split between two drains.
std::string read_some(net::ResponseStream& stream, std::string& so_far, bool& closed) {
    for (auto& chunk : stream.drain(closed)) so_far += chunk;
    return so_far;
}

TEST_F(TopologyRoutesTest, EventsStreamCarriesOnlyItsProjectsDeltas) {
    kestrune::testing::ScopedEnv env;
    // Set before the streams are opened, so that the short interval applies to them and the wait
    // for a keep-alive comment stays brief.
    env.set("KESTRUNE_SSE_KEEPALIVE_MS", std::string("20"));
    auto internal_stream = internal("GET", "/project/P/topology/events");
    auto mcp_stream = mcp("GET", "/project/topology/events");
    for (auto* answer : {&internal_stream, &mcp_stream}) {
        ASSERT_EQ(answer->status(), 200);
        EXPECT_EQ(*answer->http.headers.find("Content-Type"), "text/event-stream");
        EXPECT_EQ(*answer->http.headers.find("Cache-Control"), "no-cache");
        ASSERT_TRUE(answer->http.stream);
    }
    auto events = state_->topology_events->sender();
    // Both subscriptions must exist before anything is sent; a delta sent earlier would not reach
    // a later subscriber.
    EXPECT_EQ(events.receiver_count(), 2u);
    // Q's delta goes first on purpose. Once P's frame has arrived, a wrongly forwarded Q frame
    // would already stand before it, so the search for 'run-q' below needs no extra waiting time.
    ASSERT_TRUE(events.send({"Q", "run-q", 1, 1, 0, 0}));
    ASSERT_TRUE(events.send({"P", "run-p", 3, 2, 0, 1}));

    // The four numbers follow the order of the sent values 3, 2, 0, 1: nodes upserted, edges
    // upserted, nodes deleted, edges deleted. The blank line at the end is what closes a
    // server-sent event.
    const std::string frame =
        "event: delta\ndata: "
        R"({"project_id":"P","run_id":"run-p","nodes_upserted":3,"edges_upserted":2,"nodes_deleted":0,"edges_deleted":1})"
        "\n\n";
    for (auto* answer : {&internal_stream, &mcp_stream}) {
        std::string text;
        bool closed = false;
        ASSERT_TRUE(kestrune::testing::eventually(
            [&] { return read_some(*answer->http.stream, text, closed).find(frame) != std::string::npos; }, 60s))
            << text;
        EXPECT_EQ(text.find("run-q"), std::string::npos);
        // Frames carry no event id line. The member "run_id" does not match by accident, because a
        // quote stands between 'id' and the colon.
        EXPECT_EQ(text.find("id:"), std::string::npos);
        // Quiet now: keep-alive comments follow.
        ASSERT_TRUE(kestrune::testing::eventually(
            [&] { return read_some(*answer->http.stream, text, closed).find("\n\n:\n\n") != std::string::npos; }, 60s));
    }
    // A client that leaves drops its subscription.
    internal_stream.http.stream->abandon();
    // Both streams are abandoned, since a single one left open would keep the receiver count at 1.
    mcp_stream.http.stream->abandon();
    // Polled because the subscription need not be dropped yet when abandon() returns.
    EXPECT_TRUE(kestrune::testing::eventually([&] { return events.receiver_count() == 0; }, 60s));
}

}  // namespace topology_routes_test
}  // namespace kestrune::api
