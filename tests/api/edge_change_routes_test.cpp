// The edge change routes through the real router: a derivation on demand and its run summary, the
// pending list and its one served status, the verdicts that only the page may give, their outcomes on the edge and in the operation log, the
// reviewer taken from the actor header, and a verdict given once.
#include "api/handlers/edge_change.hpp"

#include "api/plan_routes_fixture.hpp"

namespace kestrune::api::testing {
namespace {

// Every test begins with one auto edge E from A to B and four pending proposals, so a test can
// name the rows it settles and count edges and operations in absolute numbers.
class EdgeChangeRoutesTest : public PlanRoutesTest {
protected:
    // The base set-up has to run first: exec works on the state it builds, and these rows refer to
    // projects P and Q, which this seed does not insert.
    void SetUp() override {
        PlanRoutesTest::SetUp();
        // The rows are inserted in an order that differs from their timestamps (R2, then R1, then
        // AD by age), so a list in insertion order would fail. R1 and R2 both ask to remove E,
        // which lets a test settle one and see what the other finds. RQ is the newest of all but
        // belongs to Q, so it would head P's list if projects were mixed.
        exec("INSERT INTO context_node (id, project_id, name, type, scope_level, content) VALUES "
             "('A', 'P', 'Checkout', 'rule', 'project', 't'), ('B', 'P', 'billing', 'spec', 'project', 't'), "
             "('QA', 'Q', 'Other', 'spec', 'project', 't'), ('QB', 'Q', 'More', 'spec', 'project', 't');"
             "INSERT INTO context_edge (id, source_node_id, target_node_id, relationship, origin, confidence, "
             "last_verified_at, signals_json) VALUES ('E', 'A', 'B', 'depends_on', 'auto', 0.775, "
             "'2026-01-01T00:00:00.000Z', '{\"topology_bridge\":{\"bridge_count\":5}}');"
             "INSERT INTO edge_change_event (id, project_id, derive_run_id, source_node_id, target_node_id, "
             "relationship, action, confidence, signals_json, prior_edge_id, timestamp) VALUES "
             "('R1', 'P', 'run1', 'A', 'B', 'depends_on', 'remove', 0.1, '{}', 'E', '2026-02-01T00:00:00.000Z'), "
             "('R2', 'P', 'run2', 'A', 'B', 'depends_on', 'remove', NULL, '{\"a\":1}', 'E', "
             "'2026-02-02T00:00:00.000Z'), "
             "('AD', 'P', 'run2', 'B', 'A', 'related_to', 'add', 0.9, '{}', NULL, '2026-01-15T00:00:00.000Z'), "
             "('RQ', 'Q', 'run3', 'QA', 'QB', 'related_to', 'remove', 0.2, '{}', NULL, '2026-02-03T00:00:00.000Z');");
    }
    // Adds the actor header to the page's usual headers, so the request keeps what page() grants
    // and differs only in who is named.
    static Headers page_as(const std::string& actor) {
        Headers headers = page();
        headers.emplace_back("X-Kestrune-Actor", actor);
        return headers;
    }
    // The verdict word is the last path segment, "accept" or "reject". The default headers name no
    // actor; a test passes its own to name one or to leave the capability out.
    Response verdict(const std::string& id, const std::string& which, Headers headers = page()) {
        return send("POST", "/api/v1/internal/edge-changes/" + id + "/" + which, std::move(headers));
    }
    // Uses EXPECT because ASSERT cannot leave a function that returns a value. An empty result
    // therefore still means the route answered 200.
    std::vector<std::string> listed_ids(const std::string& target) {
        Response listed = internal("GET", target);
        EXPECT_EQ(listed.status(), 200) << target << ": " << listed.http.body;
        std::vector<std::string> out;
        for (const auto& event : json_of(listed)) out.push_back(event["id"]);
        return out;
    }
    // Packs the review columns into one string, such as "pending|-|0" before a verdict and
    // "accepted|user|1" after. The coalesce is needed because joining a NULL reviewer would make
    // the whole string NULL, and the review time is reduced to 0 or 1 because its value changes
    // with each run.
    std::string event_state(const std::string& id) {
        return query_text(*state_, "SELECT user_action || '|' || coalesce(reviewer, '-') || '|' || "
                                   "(reviewed_at IS NOT NULL) FROM edge_change_event WHERE id = '" + id + "'");
    }
    // The seed writes its edge with plain SQL and records no operation, so this count starts at 0
    // and rises only through the routes under test.
    std::int64_t edge_ops() { return count("SELECT count(*) FROM sync_op WHERE entity = 'context_edge'"); }
};

TEST_F(EdgeChangeRoutesTest, TheListServesThePendingProposalsNewestFirst) {
    const std::vector<std::string> newest_first{"R2", "R1", "AD"};
    EXPECT_EQ(listed_ids("/projects/P/edge-changes"), newest_first);
    // Leaving the status out and asking for pending give the same list.
    EXPECT_EQ(listed_ids("/projects/P/edge-changes?status=pending"), newest_first);
    EXPECT_EQ(listed_ids("/projects/Q/edge-changes"), std::vector<std::string>{"RQ"});
    // An unknown project is an empty list with status 200, not a 404, since listed_ids checks the
    // status too.
    EXPECT_TRUE(listed_ids("/projects/nope/edge-changes").empty());

    // Parsed as ordered_json to keep the members in the order they were sent; the plain json type
    // sorts its keys, and the order check below would then prove nothing.
    const auto first = nlohmann::ordered_json::parse(internal("GET", "/projects/P/edge-changes").http.body)[0];
    std::vector<std::string> members;
    for (const auto& [key, _] : first.items()) members.push_back(key);
    EXPECT_EQ(members, (std::vector<std::string>{"id", "project_id", "derive_run_id", "source_node_id",
                                                 "target_node_id", "relationship", "action", "confidence",
                                                 "signals_json", "prior_edge_id", "timestamp", "user_action",
                                                 "reviewed_at", "reviewer"}));
    // R2 comes first and was seeded with a NULL confidence, which must be served as a null member
    // and not left out.
    EXPECT_TRUE(first["confidence"].is_null());
    // The signals are served as a string that holds JSON text, not as a nested object.
    EXPECT_EQ(first["signals_json"], R"({"a":1})");
    EXPECT_EQ(first["prior_edge_id"], "E");
    EXPECT_EQ(first["user_action"], "pending");
    EXPECT_TRUE(first["reviewed_at"].is_null());

    ASSERT_EQ(verdict("R2", "accept").status(), 200);
    EXPECT_EQ(listed_ids("/projects/P/edge-changes"), (std::vector<std::string>{"R1", "AD"}))
        << "a reviewed proposal leaves the list";
}

TEST_F(EdgeChangeRoutesTest, OnlyThePendingStatusIsServed) {
    struct Case {
        const char* query;
        std::string message;
    };
    // "accepted" is a state an event can really have, yet it is refused as a filter. A status that
    // is present but empty is not taken as absent, and the comparison is case-sensitive.
    const Case cases[] = {
        {"?status=accepted", "only status=pending is supported in v1, got accepted"},
        {"?status=", "only status=pending is supported in v1, got "},
        {"?status=Pending", "only status=pending is supported in v1, got Pending"},
    };
    for (const Case& c : cases) {
        Response refused = internal("GET", std::string("/projects/P/edge-changes") + c.query);
        EXPECT_EQ(refused.status(), 400) << c.query;
        EXPECT_EQ(refused.http.body, error_body("VALIDATION_ERROR", c.message)) << c.query;
    }
    // A repeated parameter is refused even when both values are the one that is allowed.
    Response twice = internal("GET", "/projects/P/edge-changes?status=pending&status=pending");
    EXPECT_EQ(twice.status(), 400) << twice.http.body;
}

TEST_F(EdgeChangeRoutesTest, AVerdictNeedsThePagesCapability) {
    for (const char* which : {"accept", "reject"}) {
        // page(false) leaves out the capability. Both verdicts can be tried on R1 because a
        // refusal must leave it pending.
        Response refused = verdict("R1", which, page(false));
        EXPECT_EQ(refused.status(), 403) << which;
    }
    // The refusal is checked in all three places a verdict could write: the event, the edge and
    // the operation log.
    EXPECT_EQ(event_state("R1"), "pending|-|0");
    EXPECT_EQ(count("SELECT count(*) FROM context_edge WHERE id = 'E' AND origin = 'auto'"), 1);
    EXPECT_EQ(edge_ops(), 0);
}

TEST_F(EdgeChangeRoutesTest, AcceptingARemovalDeletesTheEdgeOnceAndNamesTheReviewer) {
    // The header value is split at the colon: the operation stores "user" as actor and "web" as
    // its detail, while the event's reviewer is "user" alone.
    Response accepted = verdict("R1", "accept", page_as("user:web"));
    ASSERT_EQ(accepted.status(), 200) << accepted.http.body;
    EXPECT_EQ(accepted.http.body, R"({"outcome":"removed"})");
    EXPECT_EQ(*accepted.http.headers.find("content-type"), "application/json");
    EXPECT_EQ(count("SELECT count(*) FROM context_edge"), 0);
    EXPECT_EQ(query_text(*state_, "SELECT kind || '|' || entity_id || '|' || actor || '|' || actor_detail FROM sync_op "
                                  "WHERE entity = 'context_edge'"),
              "delete|E|user|web");
    EXPECT_EQ(event_state("R1"), "accepted|user|1");

    // Neither repeating the verdict nor giving the opposite one changes a settled event. The
    // message names the stored state, accepted, and not the verdict just asked for.
    for (const char* which : {"accept", "reject"}) {
        Response again = verdict("R1", which);
        EXPECT_EQ(again.status(), 409) << which;
        EXPECT_EQ(again.http.body, error_body("CONFLICT", "edge_change_event R1 already reviewed (accepted)")) << which;
    }
    // The other removal of the same edge finds it gone.
    Response settled = verdict("R2", "accept");
    // R2 was still pending, so its verdict is taken and not a conflict, but E is already gone. The
    // operation count therefore stays at 1.
    EXPECT_EQ(settled.http.body, R"({"outcome":"already_settled"})");
    EXPECT_EQ(edge_ops(), 1);
}

TEST_F(EdgeChangeRoutesTest, RejectingARemovalKeepsTheEdgeAsAManualOne) {
    Response rejected = verdict("R1", "reject");
    ASSERT_EQ(rejected.status(), 200) << rejected.http.body;
    EXPECT_EQ(rejected.http.body, R"({"outcome":"promoted"})");
    // Read back through the edges route, so the check covers what a client sees: the edge keeps
    // its id, and what the deriver had put on it (confidence, signals, verification time) is
    // cleared.
    const auto edges = json_of(internal("GET", "/context-nodes/A/edges"));
    ASSERT_EQ(edges.size(), 1u);
    EXPECT_EQ(edges[0]["id"], "E");
    EXPECT_EQ(edges[0]["origin"], "manual");
    EXPECT_TRUE(edges[0]["confidence"].is_null());
    EXPECT_EQ(edges[0]["signals_json"], "{}");
    EXPECT_TRUE(edges[0]["last_verified_at"].is_null());
    // One update is recorded under project P, although the seeded edge row itself names no
    // project.
    EXPECT_EQ(count("SELECT count(*) FROM sync_op WHERE entity = 'context_edge' AND kind = 'update' AND "
                    "entity_id = 'E' AND project_id = 'P'"),
              1);
    EXPECT_EQ(event_state("R1"), "rejected|agent|1") << "without the actor header the reviewer is the agent";
    Response again = verdict("R1", "reject");
    EXPECT_EQ(again.status(), 409);
    EXPECT_EQ(again.http.body, error_body("CONFLICT", "edge_change_event R1 already reviewed (rejected)"));

    // The other removal finds the edge manual now, and leaves it so.
    EXPECT_EQ(verdict("R2", "accept").http.body, R"({"outcome":"already_settled"})");
    // Accepting a removal deletes only an edge that is still auto. E became manual through R1, so
    // R2 settles without touching it or adding an operation.
    EXPECT_EQ(count("SELECT count(*) FROM context_edge WHERE id = 'E' AND origin = 'manual'"), 1);
    EXPECT_EQ(edge_ops(), 1);
}

TEST_F(EdgeChangeRoutesTest, AnAddProposalIsSettledAndAnUnknownIdNotFound) {
    // Rejecting an add finds no edge to change, so the outcome is already_settled, yet the event
    // is still marked rejected with its reviewer.
    Response settled = verdict("AD", "reject");
    EXPECT_EQ(settled.status(), 200);
    EXPECT_EQ(settled.http.body, R"({"outcome":"already_settled"})");
    EXPECT_EQ(event_state("AD"), "rejected|agent|1");
    EXPECT_EQ(edge_ops(), 0);

    Response unknown = verdict("nope", "accept");
    EXPECT_EQ(unknown.status(), 404);
    EXPECT_EQ(unknown.http.body, error_body("NOT_FOUND", "edge_change_event not found: nope"));
}

TEST_F(EdgeChangeRoutesTest, RederiveAnswersTheRunSummaryOfOneManualRun) {
    // Without a repository, two nodes mapping the same glob overlap completely: related both ways.
    exec("INSERT INTO file_mapping (project_id, glob_pattern, context_node_id) VALUES "
         "('P', 'src/**', 'A'), ('P', 'src/**', 'B');");
    const auto rederive = [&] { return internal("POST", "/projects/P/edges/rederive"); };

    Response first = rederive();
    ASSERT_EQ(first.status(), 200) << first.http.body;
    EXPECT_EQ(*first.http.headers.find("Content-Type"), "application/json");
    const auto summary = nlohmann::ordered_json::parse(first.http.body);
    // The run id is new on each run, so it is read from the answer and put into the expected text;
    // all other bytes, member order included, are compared exactly.
    const std::string run_id = summary["run_id"];
    // E lost its support, but a removal of it is already pending: nothing more is proposed.
    EXPECT_EQ(first.http.body, R"({"run_id":")" + run_id +
                                   R"(","edges_added":2,"edges_refreshed":0,"removals_proposed":0,)"
                                   R"("candidates_below_threshold":0,"errors":[]})");
    EXPECT_EQ(count("SELECT count(*) FROM context_edge WHERE origin = 'auto' AND relationship = 'related_to' "
                    "AND confidence = 1.0"),
              2);

    // With the mappings unchanged, the second run finds the two edges of the first: 0 added, 2
    // refreshed, under a new run id.
    Response second = rederive();
    ASSERT_EQ(second.status(), 200) << second.http.body;
    const auto again = json_of(second);
    EXPECT_NE(again["run_id"], run_id);
    EXPECT_EQ(again["edges_added"], 0);
    EXPECT_EQ(again["edges_refreshed"], 2);
    // Each run gives its trigger followed by 1 if it has completed, so two finished manual runs
    // read "manual1,manual1". The parts are equal, so their order cannot matter.
    EXPECT_EQ(query_text(*state_, "SELECT group_concat(trigger || (completed_at IS NOT NULL), ',') FROM edge_derive_run "
                                  "WHERE project_id = 'P'"),
              "manual1,manual1");
    EXPECT_EQ(edge_ops(), 0) << "the deriver writes edges directly, not as operations";
}

TEST_F(EdgeChangeRoutesTest, RederiveOfAnUnknownProjectFailsAndAPoisonedLockIsInternal) {
    Response unknown = internal("POST", "/projects/nope/edges/rederive");
    EXPECT_EQ(unknown.http.body, error_body("NOT_FOUND", "project not found: nope"));
    // The project is looked up before a run is opened, so an unknown one leaves no run row behind.
    EXPECT_EQ(count("SELECT count(*) FROM edge_derive_run"), 0);

    // This comes last because the lock stays poisoned, and a later query through it would fail as
    // well.
    kestrune::testing::poison_db_lock(*state_->db);
    Response poisoned = internal("POST", "/projects/P/edges/rederive");
    EXPECT_EQ(poisoned.status(), 500);
    EXPECT_EQ(poisoned.http.body, error_body("INTERNAL_ERROR", "poisoned lock: another task failed inside"));
}

}  // namespace
}  // namespace kestrune::api::testing
