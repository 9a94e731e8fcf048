// Reviewing the deriver's proposals: which proposals act on an edge and how, the ones settled
// without touching an edge (and the line each logs), a review that happens once, and the list's
// one served status.
#include "services/context/edge_change_review.hpp"

#include <functional>

#include "db/queries/edge_change_events.hpp"
#include "logging/log.hpp"
#include "services/context/edge_road_fixture.hpp"

namespace kestrune::services::context::edge_road {
namespace {

constexpr const char* kReviewHolder = "test::edge_changes";
// The first field is what ends up in the proposal's reviewer column; the verdicts below expect
// "user".
const sync::WriteActor kReviewer{"user", "web"};

// Adds two edges and the object under review to the shared edge fixture. A test makes a proposal,
// reviews it, and then reads back the edge, the logged edge operations and the proposal's verdict.
class EdgeChangeReviewTest : public EdgeRoadTest {
protected:
    // The base class is built before the members, so db_ and road_ are ready when review_ takes
    // them.
    EdgeChangeReviewTest() : review_(db_, road_) {
        // "auto1" has a confidence, a verification time and signals, so a promotion can be seen to
        // clear them. "man1" is the edge a removal must not touch.
        exec("INSERT INTO context_edge (id, source_node_id, target_node_id, relationship, origin, confidence, "
             "last_verified_at, signals_json, created_at) VALUES "
             "('auto1', 'a', 'b', 'depends_on', 'auto', 0.8, '2026-01-01T00:00:00.000Z', '{\"s\":1}', "
             "'2025-12-01T00:00:00.000Z'), "
             "('man1', 'b', 'c', 'related_to', 'manual', NULL, NULL, '{}', '2025-12-02T00:00:00.000Z');");
    }

    // The endpoints and the relationship are the same for every proposal, even one that names
    // "man1", which joins b and c. The edge a review acts on is therefore told by prior_edge_id
    // alone.
    std::string propose(db::queries::EdgeChangeAction action, std::optional<std::string> edge) {
        db::queries::NewEdgeChange change;
        change.project_id = "P";
        change.derive_run_id = "run1";
        change.source_node_id = "a";
        change.target_node_id = "b";
        change.relationship = "depends_on";
        change.action = action;
        change.prior_edge_id = std::move(edge);
        // The guard lives until the function returns, so the lock is free again before the test
        // calls the review.
        auto held = db::db_lock_guard(*db_, "test::propose");
        auto inserted = db::queries::insert_edge_change(*held.guard, change);
        EXPECT_TRUE(inserted) << inserted.error();
        // On failure the id is empty, and the review that follows then finds no such proposal.
        return inserted ? inserted->id : std::string();
    }
    std::string removal(std::string edge) { return propose(db::queries::EdgeChangeAction::Remove, std::move(edge)); }

    // "user_action|reviewer" of a proposal, its review time present or not.
    std::vector<std::string> verdict_of(const std::string& id) {
        // The review time differs from run to run, so only its presence is read, as 1 or 0.
        return rows("SELECT user_action, reviewer, reviewed_at IS NOT NULL FROM edge_change_event WHERE id = '" + id +
                    "'");
    }

    EdgeChangeReview review_;
};

TEST_F(EdgeChangeReviewTest, AcceptingARemovalDeletesTheAutoEdge) {
    const std::string id = removal("auto1");
    auto outcome = review_.review(kReviewHolder, id, EdgeReview::Accept, kReviewer);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, EdgeReviewOutcome::Removed);
    EXPECT_EQ(rows("SELECT count(*) FROM context_edge WHERE id = 'auto1'"), std::vector<std::string>{"0"});
    // The deletion also has to be written down as an operation on the edge, exactly once and under
    // the project.
    EXPECT_EQ(edge_ops(), std::vector<std::string>{"delete|auto1|P"});
    EXPECT_EQ(verdict_of(id), std::vector<std::string>{"accepted|user|1"});
}

TEST_F(EdgeChangeReviewTest, RejectingARemovalKeepsTheEdgeAsAManualOne) {
    const std::string id = removal("auto1");
    auto outcome = review_.review(kReviewHolder, id, EdgeReview::Reject, sync::WriteActor{"agent", ""});
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, EdgeReviewOutcome::Promoted);
    // The edge is changed in place: id, endpoints and created_at stay, and the origin becomes
    // manual. What the deriver had measured is reset, so confidence and last_verified_at are NULL,
    // shown as "-", and the signals are an empty object.
    EXPECT_EQ(rows("SELECT id, source_node_id, target_node_id, relationship, origin, confidence, last_verified_at, "
                   "signals_json, created_at FROM context_edge WHERE id = 'auto1'"),
              std::vector<std::string>{"auto1|a|b|depends_on|manual|-|-|{}|2025-12-01T00:00:00.000Z"});
    EXPECT_EQ(edge_ops(), std::vector<std::string>{"update|auto1|P"});
    EXPECT_EQ(verdict_of(id), std::vector<std::string>{"rejected|agent|1"});
}

// Whatever the verdict, these proposals leave the edges and the operation log as they were. The
// verdict itself is still stored, so the proposal does not stay pending.
TEST_F(EdgeChangeReviewTest, ProposalsWithoutAnAutoEdgeAreSettledAndStillReviewed) {
    struct Case {
        const char* what;
        EdgeReview verdict;
        // A function instead of a ready id, because making a proposal may also change edges, and
        // that must happen in the case's own turn.
        std::function<std::string()> make;
        std::string log_line;  // empty: none
        std::string origin;    // the origin field of the line, when it has one
    };
    // Names an existing auto edge on purpose: even then neither verdict on an add touches it, and
    // nothing is logged.
    auto add = [this] { return propose(db::queries::EdgeChangeAction::Add, std::string("auto1")); };
    // The proposal is made while the edge exists, and the edge is then deleted behind its back.
    auto gone = [this] {
        const std::string id = removal("auto1");
        exec("DELETE FROM context_edge WHERE id = 'auto1';");
        return id;
    };
    // A removal without an edge id ends the same way as one whose edge was deleted, with the same
    // log message.
    auto never_named = [this] { return propose(db::queries::EdgeChangeAction::Remove, std::nullopt); };
    const Case cases[] = {
        {"an add, accepted", EdgeReview::Accept, add, "", ""},
        {"an add, rejected", EdgeReview::Reject, add, "", ""},
        {"a removal whose edge was deleted", EdgeReview::Accept, gone,
         "edge-change accept: edge already gone; settling without an op", ""},
        {"a removal naming no edge", EdgeReview::Reject, never_named,
         "edge-change reject: edge already gone; settling without an op", ""},
        {"a removal of a manual edge", EdgeReview::Reject, [this] { return removal("man1"); },
         "edge-change reject: edge is no longer auto; settling without touching it", "manual"},
        {"a removal of an edge of another origin", EdgeReview::Accept,
         [this] {
             // Nothing puts "man1" back afterwards, so this case has to come after the one that
             // expects its origin to be manual.
             exec("UPDATE context_edge SET origin = 'quorbcoder' WHERE id = 'man1';");
             return removal("man1");
         },
         "edge-change accept: edge is no longer auto; settling without touching it", "quorbcoder"},
    };
    for (const Case& c : cases) {
        // Restores "auto1" after the case that deleted it. While the edge is still there, OR
        // IGNORE makes this do nothing.
        exec("INSERT OR IGNORE INTO context_edge (id, source_node_id, target_node_id, relationship, origin, confidence) "
             "VALUES ('auto1', 'a', 'b', 'depends_on', 'auto', 0.8);");
        const std::string id = c.make();
        // Read after make(), so that changes made to set up the case are not taken for changes
        // made by the review.
        const auto edges_before = rows("SELECT id, origin, confidence FROM context_edge ORDER BY id");
        // Started this late so that it holds the review's records and not those of the setup.
        logging::Capture capture;
        auto outcome = review_.review(kReviewHolder, id, c.verdict, kReviewer);
        ASSERT_TRUE(outcome) << c.what << ": " << outcome.error();
        EXPECT_EQ(*outcome, EdgeReviewOutcome::AlreadySettled) << c.what;
        EXPECT_EQ(rows("SELECT id, origin, confidence FROM context_edge ORDER BY id"), edges_before) << c.what;
        EXPECT_TRUE(edge_ops().empty()) << c.what;
        const std::string decided = c.verdict == EdgeReview::Accept ? "accepted" : "rejected";
        EXPECT_EQ(verdict_of(id), std::vector<std::string>{decided + "|user|1"}) << c.what;
        std::vector<logging::Record> lines;
        for (auto& record : capture.records()) {
            // The capture may hold records of other parts too, so only those under the review's
            // own target are compared.
            if (record.target == "kestrune_lib::api::handlers::edge_change") lines.push_back(std::move(record));
        }
        if (c.log_line.empty()) {
            EXPECT_TRUE(lines.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(lines.size(), 1u) << c.what;
        EXPECT_EQ(lines[0].message, c.log_line) << c.what;
        EXPECT_EQ(lines[0].level, logging::Level::Info);
        EXPECT_EQ(std::get<std::string>(*logging::find_field(lines[0], "event_id")), id) << c.what;
        // Only the "no longer auto" line names the edge and its origin; both cases that reach it
        // use "man1".
        if (!c.origin.empty()) {
            EXPECT_EQ(std::get<std::string>(*logging::find_field(lines[0], "origin")), c.origin) << c.what;
            EXPECT_EQ(std::get<std::string>(*logging::find_field(lines[0], "edge_id")), "man1") << c.what;
        }
    }
}

// A proposal is decided once. A second review is refused even with the same verdict, and the
// message repeats the verdict that was stored first.
TEST_F(EdgeChangeReviewTest, AReviewedProposalIsAConflictAndAnUnknownOneNotFound) {
    const std::string id = removal("auto1");
    ASSERT_TRUE(review_.review(kReviewHolder, id, EdgeReview::Accept, kReviewer));
    for (EdgeReview again : {EdgeReview::Accept, EdgeReview::Reject}) {
        auto second = review_.review(kReviewHolder, id, again, kReviewer);
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().kind(), AppError::Kind::Conflict);
        EXPECT_EQ(second.error().to_string(), "edge_change_event " + id + " already reviewed (accepted)");
    }
    // The single operation is the deletion by the first review; the two refused ones added
    // nothing.
    EXPECT_EQ(edge_ops().size(), 1u);

    auto unknown = review_.review(kReviewHolder, "nope", EdgeReview::Reject, kReviewer);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind(), AppError::Kind::NotFound);
    EXPECT_EQ(unknown.error().to_string(), "edge_change_event not found: nope");
}

TEST_F(EdgeChangeReviewTest, AnEdgeChangedByAnEarlierTryIsSettledByTheNext) {
    // An earlier reject promoted the edge, then failed before its review: the proposal is pending.
    const std::string id = removal("auto1");
    // Puts the edge where a promotion would have left it as far as the review can tell: its origin
    // is no longer auto. Repeating the reject then stores the verdict without changing the edge a
    // second time.
    exec("UPDATE context_edge SET origin = 'manual', confidence = NULL, signals_json = '{}' WHERE id = 'auto1';");
    auto outcome = review_.review(kReviewHolder, id, EdgeReview::Reject, kReviewer);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, EdgeReviewOutcome::AlreadySettled);
    EXPECT_EQ(verdict_of(id), std::vector<std::string>{"rejected|user|1"});
}

TEST_F(EdgeChangeReviewTest, TheListServesPendingOnlyAndChecksTheStatusFirst) {
    // Two proposals for the same edge can be pending together, and reviewing one leaves the other
    // open.
    const std::string open = removal("auto1");
    const std::string done = removal("auto1");
    // A reject keeps the edge, so the proposal still open goes on naming one that exists.
    ASSERT_TRUE(review_.review(kReviewHolder, done, EdgeReview::Reject, kReviewer));
    // Leaving the status out means the same as asking for "pending".
    for (const std::optional<std::string>& status : {std::optional<std::string>{}, std::optional<std::string>{"pending"}}) {
        auto listed = review_.list(kReviewHolder, "P", status);
        ASSERT_TRUE(listed) << listed.error();
        ASSERT_EQ(listed->size(), 1u);
        EXPECT_EQ((*listed)[0].id, open);
    }
    // Without a database, a sound status reaches the lock and a refused one never does.
    EdgeChangeReview closed(nullptr, road_);
    struct Case {
        std::optional<std::string> status;
        AppError::Kind kind;
        std::string message;
    };
    // The status must be exactly "pending": a capital letter is refused, and an empty string is
    // not treated like a missing one. The last case passes the check and fails only at the
    // database, which shows the order of the two steps.
    const Case cases[] = {
        {"accepted", AppError::Kind::Invalid, "only status=pending is supported in v1, got accepted"},
        {"Pending", AppError::Kind::Invalid, "only status=pending is supported in v1, got Pending"},
        {"", AppError::Kind::Invalid, "only status=pending is supported in v1, got "},
        {"pending", AppError::Kind::Unavailable, "the main database is not open"},
    };
    for (const Case& c : cases) {
        auto listed = closed.list(kReviewHolder, "P", c.status);
        // Each case sets a status, so reading the optional for the message is valid.
        ASSERT_FALSE(listed) << *c.status;
        EXPECT_EQ(listed.error().kind(), c.kind) << *c.status;
        EXPECT_EQ(listed.error().to_string(), c.message);
    }
}

}  // namespace
}  // namespace kestrune::services::context::edge_road
