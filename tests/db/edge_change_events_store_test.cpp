// The edge change event store: a proposal as stored, the pending list of one project, the open
// removal probe, and a review that happens once.
#include "db/queries/edge_change_events.hpp"

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "support/main_db.hpp"
#include "support/stamp_form.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::db::queries {
namespace {

// Two projects with two nodes and one edge apiece, so a test can aim a proposal at its own project
// or at the other one. The edge 'eq' is related_to while removal_of writes depends_on, and the
// pending-list test still expects its insert to succeed.
constexpr std::string_view kEdgeChangeSeed = R"sql(
INSERT INTO project (id, name, goal_statement) VALUES ('P', 'Project', 'goal'), ('Q', 'Other', 'goal');
INSERT INTO context_node (id, project_id, name, type, scope_level, content)
    VALUES ('a', 'P', 'A', 'rule', 'project', 't'), ('b', 'P', 'B', 'spec', 'project', 't'),
           ('q1', 'Q', 'Q1', 'spec', 'project', 't'), ('q2', 'Q', 'Q2', 'spec', 'project', 't');
INSERT INTO context_edge (id, source_node_id, target_node_id, relationship, origin, confidence)
    VALUES ('e1', 'a', 'b', 'depends_on', 'auto', 0.8), ('eq', 'q1', 'q2', 'related_to', 'auto', 0.7);
)sql";

// GoogleTest builds a new fixture object for every test, so each starts with its own temporary
// folder and a freshly seeded database, and rows left by one test cannot reach another.
class EdgeChangeStore : public ::testing::Test {
protected:
    // The database path is built from folder_, which works because folder_ is declared before db_
    // and so is constructed first. Destruction runs the other way round and closes the connection
    // before the folder object goes. Swapping the two members would break both.
    EdgeChangeStore() : db_(kestrune::testing::migrated_main_db(folder_ / "kestrune.db")) {
        // An ASSERT macro returns from the function it stands in, which a constructor does not
        // allow, so a failed seed is recorded with EXPECT and the test body still runs.
        EXPECT_TRUE(db_.execute_batch(kEdgeChangeSeed));
    }

    // The defaults describe a removal the seed can hold: edge e1 from a to b in project P. Nothing
    // is checked here, so a test may pass ids that do not exist and let the database refuse them.
    static NewEdgeChange removal_of(std::string edge_id, std::string project = "P", std::string source = "a",
                                    std::string target = "b") {
        NewEdgeChange change;
        change.project_id = std::move(project);
        change.derive_run_id = "run1";
        change.source_node_id = std::move(source);
        change.target_node_id = std::move(target);
        change.relationship = "depends_on";
        change.action = EdgeChangeAction::Remove;
        change.confidence = 0.25;
        change.signals_json = R"({"content_reference":{"score":0.1}})";
        change.prior_edge_id = std::move(edge_id);
        return change;
    }

    // Returns the new row's id. A failed insert is recorded and gives an empty string, because
    // ASSERT cannot be used in a function that returns a value.
    std::string insert(const NewEdgeChange& change) {
        auto inserted = insert_edge_change(db_, change);
        EXPECT_TRUE(inserted) << inserted.error();
        return inserted ? inserted->id : std::string();
    }

    // Replaces the stamp written by the store, since inserts made in quick succession can fall
    // into the same millisecond and leave the order open. A failed ASSERT here ends the helper,
    // not the calling test.
    void set_timestamp(const std::string& id, std::string_view timestamp) {
        ASSERT_TRUE(db_.execute("UPDATE edge_change_event SET timestamp = ?1 WHERE id = ?2", timestamp, id));
    }

    // Keeps the order the store returned and does not sort, so that a test can check the order as
    // well as the content.
    std::vector<std::string> pending_ids(const std::string& project) {
        auto listed = list_pending_edge_changes(db_, project);
        EXPECT_TRUE(listed) << listed.error();
        std::vector<std::string> out;
        if (listed) {
            for (const auto& event : *listed) out.push_back(event.id);
        }
        return out;
    }

    kestrune::testing::TempFolder folder_{"edge-changes"};
    Connection db_;
};

TEST_F(EdgeChangeStore, AFreshProposalIsPendingAndKeepsWhatTheCallerPassed) {
    auto inserted = insert_edge_change(db_, removal_of("e1"));
    ASSERT_TRUE(inserted) << inserted.error();
    // The caller passes no id; the store makes one of 32 characters.
    EXPECT_EQ(inserted->id.size(), 32u);
    EXPECT_EQ(inserted->project_id, "P");
    EXPECT_EQ(inserted->derive_run_id, "run1");
    EXPECT_EQ(inserted->action, "remove");
    // 0.25 is exactly representable in binary, so plain equality holds after the trip through the
    // database.
    EXPECT_EQ(inserted->confidence, 0.25);
    EXPECT_EQ(inserted->signals_json, R"({"content_reference":{"score":0.1}})");
    EXPECT_EQ(inserted->prior_edge_id, "e1");
    EXPECT_EQ(inserted->user_action, "pending");
    EXPECT_TRUE(kestrune::testing::is_millis_utc_stamp(inserted->timestamp)) << inserted->timestamp;
    // Both review fields stay empty until review_edge_change fills them.
    EXPECT_FALSE(inserted->reviewed_at);
    EXPECT_FALSE(inserted->reviewer);

    // The second proposal clears the two optional values, to show that an absent value comes back
    // absent and not as zero or an empty string. It is accepted although the first one is still
    // pending.
    NewEdgeChange bare = removal_of("e1");
    bare.action = EdgeChangeAction::Add;
    bare.confidence.reset();
    bare.prior_edge_id.reset();
    auto added = insert_edge_change(db_, bare);
    ASSERT_TRUE(added) << added.error();
    EXPECT_EQ(added->action, "add");
    EXPECT_FALSE(added->confidence);
    EXPECT_FALSE(added->prior_edge_id);
    // Reading the row back and comparing it whole shows that insert returned what was stored, the
    // generated id and timestamp included.
    auto loaded = load_edge_change(db_, added->id);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(*loaded, *added);
}

TEST_F(EdgeChangeStore, UnknownIdsAndRowsTheSchemaRefuses) {
    auto missing = load_edge_change(db_, "nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), AppError::Kind::NotFound);
    EXPECT_EQ(missing.error().to_string(), "edge_change_event not found: nope");

    // One bad reference at a time: first an unknown project, then an unknown source node in a
    // known project. Both come back as database errors, unlike the NotFound of a failed lookup.
    for (const NewEdgeChange& refused : {removal_of("e1", "ghost"), removal_of("e1", "P", "ghost")}) {
        auto inserted = insert_edge_change(db_, refused);
        ASSERT_FALSE(inserted);
        EXPECT_EQ(inserted.error().kind(), AppError::Kind::Database) << inserted.error();
    }
    // A count yields one row even for an empty table, so there is a value to read. The two
    // dereferences take off the result and then the optional, and std::get picks the integer.
    auto rows = db_.query_value("SELECT count(*) FROM edge_change_event");
    EXPECT_EQ(std::get<std::int64_t>(**rows), 0);
}

TEST_F(EdgeChangeStore, OnlyAnOpenRemovalCountsAsPending) {
    // A failed probe is recorded and then read as "not pending", so the checks below can treat the
    // answer as a plain bool.
    auto pending = [&](const std::string& edge) {
        auto open = has_pending_removal(db_, edge);
        EXPECT_TRUE(open) << open.error();
        return open && *open;
    };
    EXPECT_FALSE(pending("e1"));
    // This proposal still carries e1 as its prior edge, so a probe that matched on the edge alone
    // and ignored the action would answer true.
    NewEdgeChange add = removal_of("e1");
    add.action = EdgeChangeAction::Add;
    insert(add);
    EXPECT_FALSE(pending("e1")) << "an add proposal naming the edge";
    const std::string rejected = insert(removal_of("e1"));
    ASSERT_TRUE(review_edge_change(db_, rejected, EdgeChangeDecision::Rejected, "user"));
    EXPECT_FALSE(pending("e1")) << "a rejected removal";
    // The rejected row for the same edge is still there; a new open removal counts in spite of it.
    insert(removal_of("e1"));
    EXPECT_TRUE(pending("e1"));
    EXPECT_FALSE(pending("eq"));
}

TEST_F(EdgeChangeStore, AReviewHappensOnceAndStampsTheRow) {
    const std::string id = insert(removal_of("e1"));
    ASSERT_TRUE(review_edge_change(db_, id, EdgeChangeDecision::Accepted, "agent"));
    auto reviewed = load_edge_change(db_, id);
    ASSERT_TRUE(reviewed) << reviewed.error();
    EXPECT_EQ(reviewed->user_action, "accepted");
    EXPECT_EQ(reviewed->reviewer, "agent");
    ASSERT_TRUE(reviewed->reviewed_at);
    EXPECT_TRUE(kestrune::testing::is_millis_utc_stamp(*reviewed->reviewed_at));

    // A fixed time in the past makes a second write visible: a repeated review that stamped the
    // row again would replace 2020 with the present, while two real stamps could be equal by
    // chance.
    ASSERT_TRUE(db_.execute("UPDATE edge_change_event SET reviewed_at = '2020-01-01T00:00:00.000Z' WHERE id = ?1", id));
    // Repeating the same decision is refused just like reversing it, so a caller cannot treat a
    // second accept as harmless.
    for (EdgeChangeDecision again : {EdgeChangeDecision::Accepted, EdgeChangeDecision::Rejected}) {
        auto second = review_edge_change(db_, id, again, "user");
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().kind(), AppError::Kind::NotFound);
        EXPECT_EQ(second.error().to_string(), "edge_change_event not found or already reviewed: " + id);
    }
    auto unchanged = load_edge_change(db_, id);
    EXPECT_EQ(unchanged->user_action, "accepted");
    EXPECT_EQ(unchanged->reviewer, "agent");
    EXPECT_EQ(unchanged->reviewed_at, "2020-01-01T00:00:00.000Z");

    // An unknown id gets the same wording as a reviewed one, so the error does not tell a caller
    // which of the two it met.
    auto unknown = review_edge_change(db_, "nope", EdgeChangeDecision::Rejected, std::nullopt);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().to_string(), "edge_change_event not found or already reviewed: nope");
}

TEST_F(EdgeChangeStore, ThePendingListHoldsTheProjectsOpenProposalsNewestFirst) {
    EXPECT_TRUE(pending_ids("P").empty());
    const std::string older = insert(removal_of("e1"));
    const std::string newer = insert(removal_of("e1"));
    // This row gets the latest stamp of the three in P and is then reviewed. If the filter on open
    // proposals were lost, it would come first in the list.
    const std::string reviewed = insert(removal_of("e1"));
    const std::string other = insert(removal_of("eq", "Q", "q1", "q2"));
    set_timestamp(older, "2026-01-01T00:00:00.000Z");
    set_timestamp(newer, "2026-01-03T00:00:00.000Z");
    set_timestamp(reviewed, "2026-01-04T00:00:00.000Z");
    ASSERT_TRUE(review_edge_change(db_, reviewed, EdgeChangeDecision::Accepted, "user"));

    EXPECT_EQ(pending_ids("P"), (std::vector<std::string>{newer, older}));
    EXPECT_EQ(pending_ids("Q"), (std::vector<std::string>{other}));
    // A project that does not exist gives an empty list, not an error.
    EXPECT_TRUE(pending_ids("ghost").empty());
}

TEST_F(EdgeChangeStore, DeletingTheEdgeKeepsTheProposalWithoutItsEdge) {
    const std::string id = insert(removal_of("e1"));
    // Deleting the edge clears the reference to it, and the proposal stays open for review. A
    // caller must therefore expect a pending removal whose prior_edge_id is empty.
    ASSERT_TRUE(db_.execute("DELETE FROM context_edge WHERE id = 'e1'"));
    auto kept = load_edge_change(db_, id);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_FALSE(kept->prior_edge_id);
    EXPECT_EQ(kept->user_action, "pending");

    ASSERT_TRUE(db_.execute("DELETE FROM context_node WHERE id = 'a'"));
    EXPECT_FALSE(load_edge_change(db_, id)) << "a proposal naming a deleted node goes with it";
}

}  // namespace
}  // namespace kestrune::db::queries
