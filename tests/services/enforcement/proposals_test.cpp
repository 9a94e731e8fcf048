// Accepting and rejecting enforcement proposals: what each kind writes into its plan item, that a
// refused or failed accept leaves the plan and the proposal as they were, and that a proposal is
// settled once.
#include "services/enforcement/proposals.hpp"

#include <string>

#include <gtest/gtest.h>

#include "services/plan_db.hpp"

namespace kestrune::services::enforcement {
namespace {

using testing::PlanDb;

// The stored text of the one plan item a proposal of `kind` targets in these tests.
std::string target_of(PlanDb& plan, std::string_view kind) {
    // Each kind keeps its enforcement data in a different column, and the text is read raw so that
    // the tests also pin key order and spacing.
    if (kind == "constraint") return plan.text("SELECT constraints FROM project WHERE id = 'P'");
    if (kind == "non_goal") return plan.text("SELECT non_goals FROM project WHERE id = 'P'");
    if (kind == "phase") return plan.text("SELECT path_globs FROM phase WHERE id = 'ph1'");
    if (kind == "decision") return plan.text("SELECT forbids FROM decision_log WHERE id = 'd1'");
    // What remains is spec_doc, whose globs are rows and not a column. The inner query sorts by
    // rowid so that the joined text shows the order in which the mappings were inserted.
    return plan.text(
        "SELECT group_concat(glob_pattern, ',') FROM "
        "(SELECT glob_pattern FROM file_mapping WHERE context_node_id = 'n1' ORDER BY rowid)");
}

// One successful accept, shared by the test of the normal path and the test that makes the status
// write fail, so a new row is checked for both writing and rolling back.
struct AcceptCase {
    const char* name;
    const char* setup;  // SQL run before the proposal arrives
    const char* kind;
    const char* ref;
    const char* payload;
    const char* item_text;
    const char* target;  // the item's stored text afterwards
    // Expected return value of the accept: true means the proposal was settled without touching
    // its target.
    bool nothing_written;
};

const AcceptCase kAcceptCases[] = {
    {"constraint string entry", "", "constraint", "constraints[0]", R"({"pattern":"axios","scope":"src"})",
     "No network calls", R"([{"constraint":"No network calls","pattern":"axios","scope":"src"}])", false},
    {"constraint object entry keeps its members, others re-serialised",
     R"(UPDATE project SET constraints = '[ "a" , {"z":1, "constraint":"b", "pattern":"old"} ]' WHERE id = 'P')",
     "constraint", "constraints[+1]", R"({"pattern":"new"})", "b", R"(["a",{"constraint":"b","pattern":"new","z":1}])",
     false},
    {"object entry without its text member merges when no item text is given",
     R"(UPDATE project SET constraints = '[{"pattern":"old"}]' WHERE id = 'P')", "constraint", "constraints[0]",
     R"({"pattern":"new"})", "", R"([{"pattern":"new"}])", false},
    {"non_goal", "", "non_goal", "non_goals[0]", R"({"path_globs":["mobile/**"]})", "",
     R"([{"non_goal":"No mobile app","path_globs":["mobile/**"]}])", false},
    {"phase", "", "phase", "ph1", R"({"path_globs":["src/core/**"]})", "Build", R"(["src/core/**"])", false},
    {"phase globs given as a string are stored as its JSON text", "", "phase", "ph1", R"({"path_globs":"src/**"})", "",
     R"("src/**")", false},
    {"decision", "", "decision", "d1", R"({"forbids":["mysql","postgres"]})", "Use SQLite", R"(["mysql","postgres"])",
     false},
    {"spec_doc maps each distinct glob in order", "", "spec_doc", "n1",
     R"({"governs_globs":["api/**","api/**","docs/*.md"]})", "", "api/**,docs/*.md", false},
    {"spec_doc already mapped writes nothing, payload unread",
     "INSERT INTO file_mapping (id, project_id, glob_pattern, context_node_id) VALUES ('m0', 'P', 'old/**', 'n1')",
     "spec_doc", "n1", "not json", "", "old/**", true},
};

TEST(EnforcementProposalsTest, AcceptWritesTheTargetAndSettlesTheProposal) {
    for (const auto& c : kAcceptCases) {
        SCOPED_TRACE(c.name);
        PlanDb plan;
        // The setup has to run before the accept, as it shapes the item that the proposal's
        // reference and item text are checked against.
        plan.exec(c.setup);
        plan.propose("e1", c.kind, c.ref, c.payload, c.item_text);

        auto accepted = accept_enforcement_proposal(plan.connection(), "e1");
        ASSERT_TRUE(accepted) << accepted.error();
        // The returned flag and the stored text are checked separately, because the already-mapped
        // document is a success that leaves its target alone and still ends as accepted.
        EXPECT_EQ(*accepted, c.nothing_written);
        EXPECT_EQ(target_of(plan, c.kind), c.target);
        EXPECT_EQ(plan.status("e1"), "accepted");
    }
}

// A failure of the status write, after the target was written, takes the target write back.
TEST(EnforcementProposalsTest, FailedStatusWriteLeavesTargetAndStatusUnchanged) {
    for (const auto& c : kAcceptCases) {
        SCOPED_TRACE(c.name);
        PlanDb plan;
        plan.exec(c.setup);
        plan.propose("e1", c.kind, c.ref, c.payload, c.item_text);
        // The trigger fires on updates of the status only, so the proposal's target can be written
        // first. SQLite's ABORT undoes just the failing statement and leaves an open transaction
        // open, so the target write disappears only if the accept rolls it back itself.
        plan.exec(
            "CREATE TEMP TRIGGER refuse_status BEFORE UPDATE OF status ON enforcement_proposal "
            "BEGIN SELECT RAISE(ABORT, 'status write refused'); END;");
        // Taken after the setup and before the accept, so the comparison below covers exactly what
        // the accept did.
        const std::string before = plan.plan();

        auto accepted = accept_enforcement_proposal(plan.connection(), "e1");
        ASSERT_FALSE(accepted);
        EXPECT_EQ(accepted.error().kind(), AppError::Kind::Database);
        // The trigger's own message has to come through, which proves that the accept failed at
        // the status write and not at some earlier check.
        EXPECT_EQ(accepted.error().payload_text(), "status write refused");
        EXPECT_EQ(plan.plan(), before);
        EXPECT_EQ(plan.status("e1"), "pending");
    }
}

// Each case breaks one precondition of an accept, and the error kind tells the caller which sort:
// Conflict if the plan has moved on since the proposal was made, Invalid if the proposal or the
// stored data is malformed, NotFound if the target is missing, and Serialization if the payload
// does not parse.
TEST(EnforcementProposalsTest, RefusedAcceptChangesNothing) {
    struct Case {
        const char* setup;
        const char* kind;
        const char* ref;
        const char* payload;
        const char* item_text;
        AppError::Kind error_kind;
        const char* message;  // empty: the reader's own text
    };
    const auto invalid = AppError::Kind::Invalid;
    const auto stale = AppError::Kind::Conflict;
    const auto missing = AppError::Kind::NotFound;
    const char* pattern = R"({"pattern":"x"})";
    // A reference that does not read as an index is malformed, while a readable index past the end
    // is stale. 18446744073709551616 is 2^64, one more than 64 bits can hold, so it counts as
    // malformed and not as out of range. A constraints column that is blank or holds an object
    // behaves like an empty list, hence "0 entries". Item text, if given, must equal the current
    // text exactly; an object entry without its text member cannot equal "old", although its
    // pattern does.
    const Case cases[] = {
        {"", "constraint", "constraints[1]", pattern, "", stale,
         "stale proposal: constraints[1] is out of range (project currently has 1 entries)"},
        {"UPDATE project SET constraints = '' WHERE id = 'P'", "constraint", "constraints[0]", pattern, "", stale,
         "stale proposal: constraints[0] is out of range (project currently has 0 entries)"},
        {"UPDATE project SET constraints = '{\"a\":1}' WHERE id = 'P'", "constraint", "constraints[0]", pattern, "",
         stale, "stale proposal: constraints[0] is out of range (project currently has 0 entries)"},
        {"", "constraint", "constraints[]", pattern, "", invalid,
         "malformed proposal: target_ref 'constraints[]' does not match 'constraints[N]'"},
        {"", "constraint", "constraints[-1]", pattern, "", invalid,
         "malformed proposal: target_ref 'constraints[-1]' does not match 'constraints[N]'"},
        {"", "constraint", "constraints[+]", pattern, "", invalid,
         "malformed proposal: target_ref 'constraints[+]' does not match 'constraints[N]'"},
        {"", "constraint", "constraints[2", pattern, "", invalid,
         "malformed proposal: target_ref 'constraints[2' does not match 'constraints[N]'"},
        {"", "constraint", "non_goals[0]", pattern, "", invalid,
         "malformed proposal: target_ref 'non_goals[0]' does not match 'constraints[N]'"},
        {"", "constraint", "constraints[18446744073709551616]", pattern, "", invalid,
         "malformed proposal: target_ref 'constraints[18446744073709551616]' does not match 'constraints[N]'"},
        {"", "constraint", "constraints[0]", pattern, "No network calls!", stale,
         "stale proposal: item text changed since derivation"},
        {R"(UPDATE project SET constraints = '[{"pattern":"old"}]' WHERE id = 'P')", "constraint", "constraints[0]",
         pattern, "old", stale, "stale proposal: item text changed since derivation"},
        {"UPDATE project SET constraints = '[\"a\", 42]' WHERE id = 'P'", "constraint", "constraints[1]", pattern, "",
         invalid, "malformed project data: constraints[1] is neither a string nor an object (got 42)"},
        {"", "constraint", "constraints[0]", R"(["pattern"])", "", invalid,
         "malformed proposal: 'constraint' payload is not a JSON object"},
        {"", "non_goal", "non_goals[0]", R"({"pattern":"x"})", "", invalid,
         "malformed proposal: 'non_goal' payload missing required field 'path_globs'"},
        {"", "constraint", "constraints[0]", R"({"pattern":)", "", AppError::Kind::Serialization, ""},
        {"", "phase", "phQ", R"({"path_globs":[]})", "", missing, "phase not found: phQ"},
        {"", "phase", "nope", R"({"path_globs":[]})", "", missing, "phase not found: nope"},
        {"", "phase", "ph1", R"({"path_globs":[]})", "Ship", stale, "stale proposal: item text changed since derivation"},
        {"", "decision", "dQ", R"({"forbids":[]})", "", missing, "decision not found: dQ"},
        {"", "decision", "d1", R"({"forbids":"mysql"})", "", invalid, "forbids must be a JSON array of strings"},
        {"", "spec_doc", "n1", R"({"governs_globs":"api/**"})", "", invalid,
         "malformed proposal: 'spec_doc' payload's governs_globs is not an array"},
        {"", "spec_doc", "n1", R"({"governs_globs":[]})", "", invalid,
         "malformed proposal: 'spec_doc' payload's governs_globs is empty"},
        {"", "spec_doc", "n1", R"({"governs_globs":["api/**",1]})", "", invalid,
         "malformed proposal: 'spec_doc' payload's governs_globs must be strings"},
        {"", "spec_doc", "nQ", R"({"governs_globs":["api/**"]})", "", missing, "context node not found: nQ"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.ref + " " + c.payload);
        PlanDb plan;
        plan.exec(c.setup);
        plan.propose("e1", c.kind, c.ref, c.payload, c.item_text);
        // The plan is captured after the setup, because several cases damage the stored data on
        // purpose and that damage has to survive the refusal too.
        const std::string before = plan.plan();

        auto accepted = accept_enforcement_proposal(plan.connection(), "e1");
        ASSERT_FALSE(accepted);
        EXPECT_EQ(accepted.error().kind(), c.error_kind);
        // Tests for an empty string, which the broken-JSON case uses because its wording comes
        // from the JSON reader; its error kind has been checked already.
        if (*c.message) {
            EXPECT_EQ(accepted.error().to_string(), c.message);
        }
        // A refusal must leave the proposal pending as well as the plan intact, so that it can
        // still be accepted or rejected later.
        EXPECT_EQ(plan.plan(), before);
        EXPECT_EQ(plan.status("e1"), "pending");
    }
}

// Both proposals aim at constraints[0]. Accepting e1 leaves e2 pending, so e2 can still be
// rejected afterwards, and each of the two is then tried again from its settled state.
TEST(EnforcementProposalsTest, AProposalIsSettledOnce) {
    PlanDb plan;
    plan.propose("e1", "constraint", "constraints[0]", R"({"pattern":"axios"})", "No network calls");
    plan.propose("e2", "constraint", "constraints[0]", R"({"pattern":"fetch"})");
    ASSERT_TRUE(accept_enforcement_proposal(plan.connection(), "e1"));
    // The plan as e1 left it. The repeated accept, both rejects and the late accept of e2 must not
    // change it again.
    const std::string after_first = plan.plan();

    auto again = accept_enforcement_proposal(plan.connection(), "e1");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind(), AppError::Kind::Conflict);
    // The message names the status already reached, so a caller can tell an earlier accept from an
    // earlier reject.
    EXPECT_EQ(again.error().to_string(), "invalid proposal state: enforcement proposal e1 is not pending (status: accepted)");
    auto reject_accepted = reject_enforcement_proposal(plan.connection(), "e1");
    ASSERT_FALSE(reject_accepted);
    EXPECT_EQ(reject_accepted.error().to_string(),
              "invalid proposal state: enforcement proposal e1 is not pending (status: accepted)");

    // Rejecting returns the updated proposal: the status has changed, and the payload is still the
    // text that was submitted.
    auto rejected = reject_enforcement_proposal(plan.connection(), "e2");
    ASSERT_TRUE(rejected) << rejected.error();
    EXPECT_EQ(rejected->status, "rejected");
    EXPECT_EQ(rejected->payload, R"({"pattern":"fetch"})");
    auto accept_rejected = accept_enforcement_proposal(plan.connection(), "e2");
    ASSERT_FALSE(accept_rejected);
    EXPECT_EQ(accept_rejected.error().to_string(),
              "invalid proposal state: enforcement proposal e2 is not pending (status: rejected)");
    EXPECT_EQ(plan.plan(), after_first);
    EXPECT_EQ(plan.status("e1"), "accepted");
}

TEST(EnforcementProposalsTest, RejectReadsNeitherPayloadNorTarget) {
    PlanDb plan;
    // Both the target and the payload would make an accept fail. The reject has to succeed all the
    // same, so that a proposal which can no longer be applied can still be cleared away.
    plan.propose("e1", "phase", "no-such-phase", "not json");
    const std::string before = plan.plan();
    auto rejected = reject_enforcement_proposal(plan.connection(), "e1");
    ASSERT_TRUE(rejected) << rejected.error();
    EXPECT_EQ(rejected->status, "rejected");
    EXPECT_EQ(plan.plan(), before);
}

TEST(EnforcementProposalsTest, UnknownProposalsAndStatuses) {
    PlanDb plan;
    plan.propose("e1", "decision", "d1", R"({"forbids":[]})");
    // The unary plus turns each captureless lambda into a plain function pointer. Without it the
    // two would have different types and could not share one braced list. They return the error by
    // value because the result that holds it ends with the call.
    for (auto* settle : {+[](db::Connection& c) { return accept_enforcement_proposal(c, "nope").error(); },
                         +[](db::Connection& c) { return reject_enforcement_proposal(c, "nope").error(); }}) {
        const AppError error = settle(plan.connection());
        EXPECT_EQ(error.kind(), AppError::Kind::NotFound);
        EXPECT_EQ(error.to_string(), "enforcement proposal not found: nope");
    }
    // Looking up an unknown id is no error here: the call succeeds and the value inside is empty.
    // The outer result is asserted first, since only a successful one may be dereferenced.
    auto found = find_enforcement_proposal(plan.connection(), "nope");
    ASSERT_TRUE(found);
    EXPECT_FALSE(*found);

    // Pending is where a proposal starts and not a status it can be set to, so the setter refuses
    // it even though e1 exists and is pending.
    auto back_to_pending = set_enforcement_proposal_status(plan.connection(), "e1", "pending");
    ASSERT_FALSE(back_to_pending);
    EXPECT_EQ(back_to_pending.error().to_string(),
              "invalid enforcement proposal status 'pending': must be accepted or rejected");
    auto unknown = set_enforcement_proposal_status(plan.connection(), "nope", "accepted");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().to_string(), "enforcement proposal not found: nope");
    // None of the failed calls above, whether for another id or for a refused status, may have
    // touched e1.
    EXPECT_EQ(plan.status("e1"), "pending");
}

}  // namespace
}  // namespace kestrune::services::enforcement
