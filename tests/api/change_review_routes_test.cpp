// The change review routes through the real router: reading a change and a project's counts, the
// developer's verdict (first one wins, UI capability required), and ingesting a change into the
// context map through the local-write road (records and their operations, claims released or
// completed, another project's records refused).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/api_test_support.hpp"
#include "api/routes.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"

namespace kestrune::api::handlers {
namespace {

using testing::kTestToken;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Sends requests to an in-process router over a seeded database, then reads the tables directly to
// see what each request left behind. A change starts as pending and leaves that state once, by a
// verdict or an ingestion; later attempts answer 409. The fixture's helpers turn a change's review
// state and the row counts of the written tables into short strings, so a test can compare them
// before and after a call. Project P holds the changes for reading, verdicts and ingestion, while
// Q holds those for the purge, so the expected counts of one do not depend on the other.
constexpr const char* kChangeReviewSeed = R"sql(
INSERT INTO project (id, name, goal_statement, constraints) VALUES ('P', 'Project', 'goal', '[]'), ('Q', 'Other', 'goal', '[]');
INSERT INTO change_event (id, project_id, timestamp, source, change_type, file_path, classification, user_action) VALUES
    ('c1', 'P', '2025-01-01T00:00:00.000Z', 'file_watch', 'file_modify', 'src/a.cpp', 'expected', 'pending'),
    ('c2', 'P', '2025-01-02T00:00:00.000Z', 'file_watch', 'file_add', 'src/b.cpp', 'drift', 'pending'),
    ('c3', 'P', '2025-01-03T00:00:00.000Z', 'git_commit', 'file_delete', 'src/c.cpp', 'pending', 'dismissed'),
    ('c4', 'P', '2025-01-04T00:00:00.000Z', 'file_watch', 'file_add', 'src/d.cpp', 'growth', 'pending'),
    ('a1', 'Q', '2025-01-01T00:00:00.000Z', 'file_watch', 'file_add', '.claude/tasks/t.md', 'pending', 'pending'),
    ('a2', 'Q', '2025-01-01T00:00:00.000Z', 'file_watch', 'file_add', '.codex/x', 'pending', 'pending'),
    ('a3', 'Q', '2025-01-01T00:00:00.000Z', 'file_watch', 'file_add', '.codex/y', 'pending', 'dismissed'),
    ('a4', 'Q', '2025-01-01T00:00:00.000Z', 'file_watch', 'file_add', 'src/e.cpp', 'pending', 'pending');
)sql";

class ChangeReviewRoutesTest : public ::testing::Test {
protected:
    // Runs for each test, so verdicts and ingestions from one test do not reach the next. The
    // router is built on the same state the helpers query.
    void SetUp() override {
        state_ = testing::test_state_with_main_db(kChangeReviewSeed);
        router_ = build_router(state_);
    }

    // Adds the local token to every request and, unless told otherwise, the UI capability that the
    // state holds; passing false gives a caller that has the token alone. Content-Type is sent
    // only along with a body.
    Response send(const std::string& method, const std::string& path, const std::string& body = {},
                  bool capability = true) {
        Headers headers = {{"X-Kestrune-Local-Token", kTestToken}};
        if (capability) headers.emplace_back("X-Kestrune-UI-Capability", state_->ui_capability);
        if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
        return testing::run(router_, testing::make_request(method, "/api/v1/internal" + path, headers), body);
    }
    // The action is pasted into the JSON text as it is, so it must not hold quotes or backslashes.
    Response act(const std::string& id, const std::string& action, bool capability = true) {
        return send("PUT", "/changes/" + id + "/action", R"({"user_action":")" + action + R"("})", capability);
    }
    Response ingest(const std::string& id, const nlohmann::json& body) {
        return send("POST", "/changes/" + id + "/ingest", body.dump());
    }

    std::string text(const std::string& sql) {
        auto held = db::db_lock_guard(*state_->db, "test::text");
        auto value = held.guard->query_value(sql);
        if (!value) return "error: " + value.error().to_string();
        if (!*value) return "<none>";
        if (const auto* s = std::get_if<std::string>(&**value)) return *s;
        if (const auto* i = std::get_if<std::int64_t>(&**value)) return std::to_string(*i);
        return "<null>";
    }
    // Gives verdict, ingested node and whether a review time is set, as in "pending|-|0" for an
    // untouched change. The coalesce is needed because joining a NULL with || would make the whole
    // string NULL.
    std::string review_state(const std::string& id) {
        return text("SELECT user_action || '|' || coalesce(ingested_node_id, '-') || '|' || "
                    "(reviewed_at IS NOT NULL) FROM change_event WHERE id = '" + id + "'");
    }
    // Counts the three context tables together with sync_op, so a row written without its
    // operation, or an operation without its row, shows in a single comparison. The counts cover
    // the whole database, not one project.
    std::string written() {
        return text("SELECT (SELECT count(*) FROM context_node) || ' nodes, ' || (SELECT count(*) FROM file_mapping) "
                    "|| ' mappings, ' || (SELECT count(*) FROM context_edge) || ' edges, ' || "
                    "(SELECT count(*) FROM sync_op) || ' ops'");
    }

    std::shared_ptr<app::AppState> state_;
    Router router_;
};

TEST_F(ChangeReviewRoutesTest, ReadsOneChangeWithEveryColumnAndAProjectsCounts) {
    Response one = send("GET", "/changes/c1");
    ASSERT_EQ(one.status(), 200) << one.http.body;
    // ordered_json keeps the members as they were sent; the plain json type would sort them by
    // name and hide a change in their order.
    const auto change = nlohmann::ordered_json::parse(one.http.body);
    // The 24 standard members in their order, then who made the change (the page's label).
    std::vector<std::string> keys;
    for (const auto& member : change.items()) keys.push_back(member.key());
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "id", "project_id", "session_id", "timestamp", "source", "git_commit_hash", "git_author",
                        "change_type", "file_path", "old_file_path", "diff_summary", "diff_stat", "classification",
                        "classification_confidence", "classification_reasons", "matched_node_id", "matched_task_id",
                        "matched_file_mapping_id", "user_action", "suggested_placement", "ingested_node_id",
                        "sync_batch_id", "created_at", "reviewed_at", "provenance_class"}));
    EXPECT_TRUE(change["session_id"].is_null());
    EXPECT_TRUE(change["reviewed_at"].is_null());
    EXPECT_EQ(change["classification_reasons"], "[]");  // the stored text, not an array
    EXPECT_EQ(change["classification_confidence"], 0.0);

    Response missing = send("GET", "/changes/nope");
    EXPECT_EQ(missing.status(), 404);
    EXPECT_EQ(missing.http.body, R"({"error":{"code":"NOT_FOUND","message":"change_event not found: nope"}})");

    // pending_review counts by user_action and the others by classification. c3 is classified
    // pending, so it is in the total of 4 but in none of the four classes, and being dismissed it
    // is not awaiting review, which leaves 3.
    EXPECT_EQ(send("GET", "/changes/summary?project_id=P").http.body,
              R"({"total":4,"expected":1,"growth":1,"drift":1,"unknown":0,"pending_review":3})");
    // A project that does not exist gets zeros rather than a 404.
    EXPECT_EQ(send("GET", "/changes/summary?project_id=nobody").http.body,
              R"({"total":0,"expected":0,"growth":0,"drift":0,"unknown":0,"pending_review":0})");
}

TEST_F(ChangeReviewRoutesTest, ListFiltersPagesNewestFirst) {
    // Joins the ids in the order of the answer, as in "c3,c2". A refusal becomes its status and
    // body, so one table can hold both kinds of result.
    auto ids = [this](const std::string& query) {
        Response response = send("GET", "/changes?project_id=P" + query);
        if (response.status() != 200) return std::to_string(response.status()) + " " + response.http.body;
        std::string out;
        for (const auto& change : nlohmann::json::parse(response.http.body)) {
            out += (out.empty() ? "" : ",") + change["id"].get<std::string>();
        }
        return out;
    };
    struct Case {
        const char* query;
        const char* expected;
    };
    // The classification list is split at commas, trimmed, and its blank entries dropped; when
    // nothing remains, as with "%20,%20", no filter applies. An unknown classification is refused,
    // while an unknown user_action just matches no rows. since includes its own instant: c2 has
    // exactly that timestamp and is listed.
    const Case cases[] = {
        {"", "c4,c3,c2,c1"},
        {"&limit=2&offset=1", "c3,c2"},
        {"&limit=0", ""},
        {"&offset=99", ""},
        {"&limit=100000", "c4,c3,c2,c1"},
        {"&classification=%20expected%20,,drift%20", "c2,c1"},
        {"&classification=%20,%20", "c4,c3,c2,c1"},
        {"&classification=pending", "c3"},
        {"&user_action=dismissed", "c3"},
        {"&user_action=whatever", ""},
        {"&since=2025-01-02T00:00:00.000Z", "c4,c3,c2"},
        {"&classification=Expected", R"(400 {"error":{"code":"VALIDATION_ERROR","message":"invalid classification 'Expected': must be one of [\"pending\", \"expected\", \"growth\", \"drift\", \"unknown\"]"}})"},
        {"&classification=expected,bogus,worse", "400"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_TRUE(ids(c.query).starts_with(c.expected)) << ids(c.query);
        // Every string starts with an empty one, so the cases that expect no rows need an exact
        // comparison.
        if (std::string_view(c.expected).empty()) {
            EXPECT_EQ(ids(c.query), "");
        }
    }
    // With two bad names in the list, the message names the first.
    EXPECT_NE(ids("&classification=expected,bogus,worse").find("'bogus'"), std::string::npos);
}

TEST_F(ChangeReviewRoutesTest, FirstVerdictWinsAndBadVerdictsChangeNothing) {
    Response first = act("c1", "dismissed");
    ASSERT_EQ(first.status(), 200) << first.http.body;
    EXPECT_EQ(nlohmann::json::parse(first.http.body)["user_action"], "dismissed");
    // Kept to show later that a refused second verdict does not move the review time of the first.
    const std::string reviewed_at = text("SELECT reviewed_at FROM change_event WHERE id = 'c1'");

    struct Case {
        const char* id;
        const char* action;
        int status;
        const char* message;
    };
    // pending is a known state but not a verdict, so it answers 409 and not the 400 given to
    // unknown words. The words are matched with their case, and an empty one is invalid too. The
    // messages hold \" because they are looked for in the raw JSON body, where quotes are escaped.
    const Case cases[] = {
        {"c1", "accepted", 409, "change_event c1 already reviewed (dismissed)"},
        {"c2", "pending", 409, "change_event c2: cannot be reset to pending"},
        {"c2", "Accepted", 400, R"(invalid user_action 'Accepted': must be one of [\"accepted\", \"dismissed\", \"flagged\"])"},
        {"c2", "", 400, R"(invalid user_action '': must be one of [\"accepted\", \"dismissed\", \"flagged\"])"},
        {"zz", "flagged", 404, "change_event not found: zz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + c.action);
        Response response = act(c.id, c.action);
        EXPECT_EQ(response.status(), c.status);
        EXPECT_NE(response.http.body.find(c.message), std::string::npos) << response.http.body;
    }
    EXPECT_EQ(text("SELECT reviewed_at FROM change_event WHERE id = 'c1'"), reviewed_at);
    EXPECT_EQ(review_state("c2"), "pending|-|0");

    // Agents' hooks hold the local token too; only the page may give a verdict.
    EXPECT_EQ(act("c2", "accepted", false).status(), 403);
    // Ingesting settles a change just as a verdict does, so it asks for the same capability.
    EXPECT_EQ(send("POST", "/changes/c2/ingest", "{}", false).status(), 403);
    EXPECT_EQ(review_state("c2"), "pending|-|0");
}

TEST_F(ChangeReviewRoutesTest, IngestWritesNodeAndEdgeThroughTheRoadAndCompletesTheClaim) {
    // When the request only names a node, that id comes back as created_node_id. The count of
    // three operations further down shows that this ingestion recorded none.
    Response target = ingest("c2", {{"target_node_id", "existing"}});
    ASSERT_EQ(target.status(), 200) << target.http.body;
    EXPECT_EQ(target.http.body, R"({"change_event_id":"c2","created_node_id":"existing","success":true})");

    // A node to hang the edge on, written the same way.
    ASSERT_EQ(ingest("c4", {{"new_node", {{"project_id", "P"}, {"name", "Other"}, {"type", "spec"},
                                          {"scope_level", "feature"}, {"content", "x"}}}}).status(), 200);
    // Only one node exists at this point, which is why the query needs no condition; it has to run
    // before the next ingestion adds a second.
    const std::string other = text("SELECT id FROM context_node");

    // "__new_node__" stands for the id of the node created by the same request, which the caller
    // cannot know yet. The three opening braces after new_edges make an array holding one object;
    // with one pair fewer, nlohmann::json would build a plain object.
    Response done = ingest("c1", {{"new_node", {{"project_id", "P"}, {"name", "Storage rule"}, {"type", "rule"},
                                                {"scope_level", "project"}, {"content", "Use the road."}}},
                                  {"new_edges", {{{"source_node_id", "__new_node__"}, {"target_node_id", other},
                                                  {"relationship", "depends_on"}}}}});
    ASSERT_EQ(done.status(), 200) << done.http.body;
    const auto outcome = nlohmann::json::parse(done.http.body);
    const std::string node = outcome["created_node_id"];
    EXPECT_EQ(outcome["change_event_id"], "c1");
    EXPECT_EQ(outcome["success"], true);
    EXPECT_EQ(review_state("c1"), "accepted|" + node + "|1");
    EXPECT_EQ(text("SELECT source_node_id || '>' || target_node_id FROM context_edge"), node + ">" + other);
    // Two nodes and one edge make three operations, one for each row.
    EXPECT_EQ(written(), "2 nodes, 0 mappings, 1 edges, 3 ops");
    // Sorting by rowid gives the order of writing: the node's operation comes before that of the
    // edge that refers to it.
    EXPECT_EQ(text("SELECT group_concat(entity, ',') FROM (SELECT entity FROM sync_op ORDER BY rowid)"),
              "context_node,context_node,context_edge");

    // An accepted change is refused even when the request asks for nothing to be written.
    Response again = ingest("c1", nlohmann::json::object());
    EXPECT_EQ(again.status(), 409);
    EXPECT_NE(again.http.body.find("change_event c1 already reviewed (accepted)"), std::string::npos);
}

TEST_F(ChangeReviewRoutesTest, RefusedIngestionsWriteNothingAndLeaveTheChangePending) {
    const nlohmann::json rule = {{"project_id", "P"}, {"name", "n"}, {"type", "rule"}, {"scope_level", "project"},
                                 {"content", "c"}};
    struct Case {
        const char* what;
        nlohmann::json body;
        int status;
        const char* message;
    };
    // An empty context_node_id is treated like the placeholder, so it too needs a new node in the
    // same request. The last case has valid fields and fails only because its nodes do not exist,
    // hence 404 where the others give 400.
    const Case cases[] = {
        {"another project's node", {{"new_node", {{"project_id", "Q"}, {"name", "n"}, {"type", "rule"},
                                                  {"scope_level", "project"}, {"content", "c"}}}},
         400, "new_node names project Q, but change_event c1 belongs to project P"},
        {"another project's mapping",
         {{"new_file_mapping", {{"project_id", "Q"}, {"glob_pattern", "*"}, {"context_node_id", "x"}}}}, 400,
         "new_file_mapping names project Q"},
        {"a capitalised type", {{"new_node", {{"project_id", "P"}, {"name", "n"}, {"type", "Rule"},
                                              {"scope_level", "project"}, {"content", "c"}}}},
         400, "invalid context_node type 'Rule': must be rule, spec, or standard"},
        {"a capitalised scope", {{"new_node", {{"project_id", "P"}, {"name", "n"}, {"type", "rule"},
                                               {"scope_level", "Project"}, {"content", "c"}}}},
         400, "invalid scope_level 'Project': must be project, domain, or feature"},
        {"a placeholder without a node",
         {{"new_file_mapping", {{"project_id", "P"}, {"glob_pattern", "*"}, {"context_node_id", ""}}}}, 400,
         "new_file_mapping references __new_node__ but no node was created"},
        {"a self-edge", {{"new_edges", {{{"source_node_id", "a"}, {"target_node_id", "a"}, {"relationship", "related_to"}}}}},
         400, "self-edge rejected: source and target are the same node (a)"},
        {"an edge to no node", {{"new_edges", {{{"source_node_id", "a"}, {"target_node_id", "b"}, {"relationship", "related_to"}}}}},
         404, "a row this change refers to is not there"},
    };
    // All cases use the same change, so each refusal has to leave c1 pending; otherwise the next
    // case would answer 409 instead of its own error.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Response response = ingest("c1", c.body);
        EXPECT_EQ(response.status(), c.status);
        EXPECT_NE(response.http.body.find(c.message), std::string::npos) << response.http.body;
        EXPECT_EQ(review_state("c1"), "pending|-|0");
        EXPECT_EQ(written(), "0 nodes, 0 mappings, 0 edges, 0 ops");
    }
}

// The node is written before the edge's relationship is checked, so the 400 arrives with the node
// stored and the change accepted. Sending the request again would answer 409, as for any change
// already reviewed. In the refused cases above no node had been written, and there the change
// stayed pending.
TEST_F(ChangeReviewRoutesTest, ALaterFailureKeepsWhatWasWrittenAndTheNode) {
    Response response = ingest("c1", {{"new_node", {{"project_id", "P"}, {"name", "n"}, {"type", "rule"},
                                                    {"scope_level", "project"}, {"content", "c"}}},
                                      {"new_edges", {{{"source_node_id", "__new_node__"}, {"target_node_id", "x"},
                                                      {"relationship", "blocks"}}}}});
    EXPECT_EQ(response.status(), 400);
    EXPECT_NE(response.http.body.find("invalid relationship 'blocks'"), std::string::npos) << response.http.body;
    const std::string node = text("SELECT id FROM context_node");
    EXPECT_EQ(review_state("c1"), "accepted|" + node + "|1");
    EXPECT_EQ(written(), "1 nodes, 0 mappings, 0 edges, 1 ops");
}

// Only pending rows under agent-artefact paths go; the count names exactly what the purge deletes.
TEST_F(ChangeReviewRoutesTest, PurgeDeletesThePendingArtefactChangesItCounted) {
    // The two are a1 and a2. a3 has an artefact path but was dismissed, and a4 is pending but lies
    // under src, so both must outlive the purge.
    EXPECT_EQ(send("GET", "/changes/purge-ignored/count?project_id=Q").http.body, R"({"count":2})");
    EXPECT_EQ(send("POST", "/changes/purge-ignored", R"({"project_id":"Q"})", false).status(), 403);
    // Still finds both rows, so the call refused just before deleted nothing.
    Response purged = send("POST", "/changes/purge-ignored", R"({"project_id":"Q"})");
    ASSERT_EQ(purged.status(), 200) << purged.http.body;
    EXPECT_EQ(purged.http.body, R"({"purged":2})");
    EXPECT_EQ(text("SELECT group_concat(id, ',') FROM (SELECT id FROM change_event WHERE project_id = 'Q' ORDER BY id)"),
              "a3,a4");
    EXPECT_EQ(send("GET", "/changes/purge-ignored/count?project_id=Q").http.body, R"({"count":0})");
    // The purge answers 404 for an unknown project, unlike the summary, which reports zeros.
    EXPECT_EQ(send("POST", "/changes/purge-ignored", R"({"project_id":"nope"})").status(), 404);

    // More artefact paths than one statement takes.
    {
        // The inner block releases the guard before the next request, which needs the same
        // database.
        auto held = db::db_lock_guard(*state_->db, "test::fill");
        // The recursion stops after i = 1200, giving the paths .codex/f1 to .codex/f1200. Columns
        // left out, user_action among them, take the table's defaults, and the count that follows
        // shows these rows are seen as pending.
        ASSERT_TRUE(held.guard->execute_batch(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1200) "
            "INSERT INTO change_event (project_id, source, change_type, file_path) "
            "SELECT 'Q', 'file_watch', 'file_add', '.codex/f' || i FROM n;"));
    }
    EXPECT_EQ(send("GET", "/changes/purge-ignored/count?project_id=Q").http.body, R"({"count":1200})");
    // The reported number has to be the sum over all statements the purge ran, not the rows of the
    // last one.
    EXPECT_EQ(send("POST", "/changes/purge-ignored", R"({"project_id":"Q"})").http.body, R"({"purged":1200})");
}

}  // namespace
}  // namespace kestrune::api::handlers
