// The attention claims of a judged receipt: which files a check flags, how the receipt's own paths
// become claims, which key a label is found under, and that only the newest receipt with a
// finished check counts.
#include "services/receipt/claims_attention.hpp"

#include <gtest/gtest.h>

#include "db/queries/claim_labels.hpp"
#include "db/queries/zerk_checks.hpp"
#include "services/receipt/claims_sheet_db.hpp"

namespace kestrune::services::receipt::claims_attention_test {
namespace {

using claims_fixture::ClaimsSheetDb;
namespace q = db::queries;

// Checks how the flagged files of a receipt become grouped claims, and how labels, decisions and
// newer receipts change what is still waiting. The path-map test works on a check made in memory;
// the others seed a database through the fixture and then ask for the claim set of one task. The
// set is read again on every call to set_of, so rows written between two calls show in the second.
// GoogleTest builds a new fixture object, and so a new database, for each test, but the cases
// looped over inside one test share it and therefore use task ids of their own.
q::ZerkCheck check_with(std::optional<std::string> files_json) {
    q::ZerkCheck check;
    check.receipt_id = "R";
    check.files_json = std::move(files_json);
    check.checked_at = "2026-03-02T00:00:00.000Z";
    return check;
}

TEST(FlaggedPathMap, KeepsJsonNumbersAtLeastHalfAndLetsTheLaterKeyWin) {
    struct Case {
        const char* name;
        std::optional<std::string> files;
        std::map<std::string, double> flagged;
    };
    // Both spellings of a path fold into one slash key, so two JSON entries can compete for one
    // result. The limit is inclusive: 0.5 stays and 0.49 goes. Absent, non-object and unparsable
    // text each give an empty map, not an error.
    const std::vector<Case> cases = {
        {"threshold and types", R"({"src/a.rs":0.5,"src/b.rs":0.49,"src/c.rs":"0.9","src/d.rs":1,"src/e.rs":null})",
         {{"src/a.rs", 0.5}, {"src/d.rs", 1.0}}},
        // "src/" sorts before "src\" in bytes: the backslash key is the later one whatever the text order.
        {"backslash key written last", R"({"src/a.rs":0.6,"src\\a.rs":0.9})", {{"src/a.rs", 0.9}}},
        {"backslash key written first", R"({"src\\a.rs":0.9,"src/a.rs":0.6})", {{"src/a.rs", 0.9}}},
        {"no files", std::nullopt, {}},
        {"an array", "[0.9]", {}},
        {"not JSON", "src/a.rs: 0.9", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(flagged_path_map(check_with(c.files)), c.flagged) << c.name;
    }
}

class ClaimsAttentionTest : public ::testing::Test {
protected:
    db::Connection& conn() { return db_.conn(); }

    // Records a failure and still returns an empty set when the read fails. ASSERT macros cannot
    // be used in a function that returns a value, so the explicit test of set keeps a failed
    // result from being dereferenced.
    AttentionClaimSet set_of(const std::string& task = "T") {
        auto set = task_attention_claim_set(conn(), task);
        EXPECT_TRUE(set) << set.error();
        return set ? std::move(*set) : AttentionClaimSet{};
    }

    ClaimsSheetDb db_;
};

TEST_F(ClaimsAttentionTest, GroupsTheReceiptsOwnPathsAndFlagsOnlyThoseTheCheckFlags) {
    // Each path tests one rule: src\b.rs must match its slash key in the check, README.md scores
    // below half, lib/x.rs has no score, and other/z.rs scores 0.95 but is not in the receipt.
    // Only the src/ group is left to become a claim.
    db_.receipt("R1", "T", "2026-03-02T00:00:00.000Z", {"src/a.rs", "src\\b.rs", "README.md", "lib/x.rs", "src/c.rs"});
    db_.check("R1", R"({"src/a.rs":0.7,"src/b.rs":0.9,"src/c.rs":0.7,"README.md":0.3,"other/z.rs":0.95})");
    db_.agent_change("src/a.rs");

    const AttentionClaimSet set = set_of();
    EXPECT_EQ(set.project_id, "P");
    EXPECT_EQ(set.receipt_id, std::optional<std::string>("R1"));
    EXPECT_FALSE(set.posterior);
    EXPECT_TRUE(set.labelled.empty());
    ASSERT_EQ(set.unlabelled.size(), 1u);
    const ClaimEntry& claim = set.unlabelled.front();
    EXPECT_EQ(claim.group, "src/");
    EXPECT_EQ(claim.paths, (std::vector<std::string>{"src/a.rs", "src/b.rs", "src/c.rs"}));
    // Flagged files run from the highest score down, with the two at 0.7 in path order, whereas
    // paths above is in path order throughout.
    EXPECT_EQ(claim.flagged, (std::vector<FlaggedPath>{{"src/b.rs", 0.9}, {"src/a.rs", 0.7}, {"src/c.rs", 0.7}}));
    // The single agent event on src/a.rs decides the class of the whole group; the other two files
    // have no event.
    EXPECT_EQ(claim.provenance_class, "agent");
    EXPECT_EQ(claim.hash, q::claim_hash("T", claim.paths, "agent"));
    EXPECT_EQ(claim.label_key, q::claim_hash("T", {"src/a.rs", "src/b.rs", "src/c.rs"}, claim.label_provenance_class));
    // Without a decision row the set's posterior is empty, while the claim's own number falls back
    // to 0.0.
    EXPECT_EQ(claim.posterior, 0.0);
    EXPECT_FALSE(claim.attention);
    EXPECT_FALSE(claim.justification);
}

// The classes are counted from the ticket's window events read once per receipt; each case must
// give what the store's own per-claim count gives.
TEST_F(ClaimsAttentionTest, ProvenanceClassesAgreeWithThePerClaimCount) {
    struct Event {
        Event(std::string p, std::string c, std::string t = "2026-03-01T11:00:00.000Z",
              std::optional<std::string> o = std::nullopt)
            : path(std::move(p)), provenance(std::move(c)), ts(std::move(t)), old_path(std::move(o)) {}
        std::string path;
        std::string provenance;
        std::string ts;
        std::optional<std::string> old_path;
    };
    struct Case {
        const char* name;
        std::vector<Event> events;
        bool moved_in = false;
        std::string expected;
    };
    // The window opens when the task is created, at 10:00 on 1 March, and closes when the receipt
    // is built, at midnight starting 2 March. The first time is an hour too early, the second a
    // day too late, and the default event time of 11:00 lies inside.
    const std::string before_since = "2026-03-01T09:00:00.000Z";
    const std::string after_until = "2026-03-03T00:00:00.000Z";
    const std::vector<Case> cases = {
        {"largest count wins, a tie goes to agent", {{"src/a.rs", "trailer"}, {"src/a.rs", "agent"}}, false, "agent"},
        {"three agent_shell beat two agent",
         {{"src/a.rs", "agent_shell"}, {"src/a.rs", "agent_shell"}, {"src/a.rs", "agent_shell"}, {"src/a.rs", "agent"},
          {"src/a.rs", "agent"}},
         false, "agent_shell"},
        {"no event", {}, false, "unverified"},
        {"other classes and other paths do not count", {{"src/a.rs", "human_unknown"}, {"lib/z.rs", "agent"}}, false,
         "unverified"},
        {"after the receipt was built", {{"src/a.rs", "agent", after_until}}, false, "unverified"},
        {"before the ticket began", {{"src/a.rs", "agent", before_since}}, false, "unverified"},
        {"before the ticket began, but moved in", {{"src/a.rs", "trailer", before_since}}, true, "trailer"},
        {"the former path counts", {{"other/b.rs", "agent_shell", "2026-03-01T11:00:00.000Z", "src\\a.rs"}}, false,
         "agent_shell"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A task per case keeps the events of one case out of the counts of the next.
        const std::string task = "P" + std::to_string(++n);
        db_.task(task, "review");
        // src/b.rs is in the receipt but not flagged, so the claim's class is counted over two
        // paths and the label's class over src/a.rs alone. The loop below recounts each over its
        // own list.
        db_.receipt(task + "-r", task, "2026-03-02T00:00:00.000Z", {"src/a.rs", "src/b.rs"});
        db_.check(task + "-r", R"({"src/a.rs":0.9})");
        for (const auto& e : c.events) db_.agent_change(e.path, task, e.provenance, e.ts, e.old_path);
        // A confirmed move lifts the lower end of the window for that path: the trailer event of
        // 09:00 then gives "trailer", where an equally early event without a move gives
        // "unverified".
        if (c.moved_in) db_.confirmed_move("src/a.rs", task, task + "-r");

        const AttentionClaimSet set = set_of(task);
        ASSERT_EQ(set.unlabelled.size(), 1u) << c.name;
        const ClaimEntry& claim = set.unlabelled.front();
        EXPECT_EQ(claim.label_provenance_class, c.expected) << c.name;
        for (const auto& [paths, class_text] : {std::pair{claim.paths, claim.provenance_class},
                                                std::pair{std::vector<std::string>{"src/a.rs"}, claim.label_provenance_class}}) {
            auto counted = q::claim_provenance_class(conn(), "P", task, paths, claims_fixture::kT,
                                                     "2026-03-02T00:00:00.000Z");
            ASSERT_TRUE(counted) << counted.error();
            EXPECT_EQ(class_text, *counted) << c.name;
        }
    }
}

TEST_F(ClaimsAttentionTest, ALabelUnderEitherKeyMovesTheClaimToLabelled) {
    db_.receipt("R1", "T", "2026-03-02T00:00:00.000Z", {"src/a.rs", "src/b.rs", "lib/x.rs"});
    db_.check("R1", R"({"src/a.rs":0.9,"lib/x.rs":0.8})");
    const AttentionClaimSet before = set_of();
    ASSERT_EQ(before.unlabelled.size(), 2u);
    EXPECT_EQ(before.unlabelled[0].group, "lib/");
    const ClaimEntry src = before.unlabelled[1];
    // If the keys were equal, the label stored next could not show that the label key is searched
    // as well as the hash.
    ASSERT_NE(src.hash, src.label_key);  // the group has a file that is not flagged

    db_.label(src.label_key, "expected", 900, "2026-03-02T01:00:00.000Z");
    db_.label(before.unlabelled[0].hash, "not_expected", 900, "2026-03-02T01:00:01.000Z");
    const AttentionClaimSet after = set_of();
    EXPECT_TRUE(after.unlabelled.empty());
    ASSERT_EQ(after.labelled.size(), 2u);
    EXPECT_EQ(after.labelled[0].hash, before.unlabelled[0].hash);
    // A labelled entry carries the key its label was found under, so the src/ claim now has its
    // label key in hash, no longer the group hash it had while waiting.
    EXPECT_EQ(after.labelled[1].hash, src.label_key);

    auto r1 = q::find_receipt(conn(), "R1");
    // The lookup returns a result that holds an optional, so both layers are checked before the
    // double dereference below.
    ASSERT_TRUE(r1 && *r1);
    auto counts = attention_claim_counts(conn(), **r1, *q::get_zerk_check(conn(), "R1"));
    ASSERT_TRUE(counts) << counts.error();
    EXPECT_EQ(*counts, (AttentionClaimCounts{0, 1, 1}));
}

TEST_F(ClaimsAttentionTest, OnlyTheNewestReceiptWithAFinishedCheckCounts) {
    struct Case {
        const char* name;
        std::optional<std::string> checked_at;
        std::optional<std::string> error;
    };
    // In both cases the older receipt has a finished check that flags src/a.rs, so falling back to
    // it would show up as a waiting claim.
    const std::vector<Case> cases = {
        {"newest check failed", "2026-03-03T00:00:00.000Z", "TRANSPORT"},
        {"newest check pending", std::nullopt, std::nullopt},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string task = "T" + std::to_string(++n);
        db_.task(task, "review");
        db_.receipt(task + "-old", task, "2026-03-02T00:00:00.000Z", {"src/a.rs"});
        db_.check(task + "-old", R"({"src/a.rs":0.9})");
        db_.receipt(task + "-new", task, "2026-03-03T00:00:00.000Z", {"src/a.rs"});
        db_.check(task + "-new", R"({"src/a.rs":0.9})", c.checked_at, c.error);

        const AttentionClaimSet set = set_of(task);
        EXPECT_TRUE(set.unlabelled.empty()) << c.name;
        EXPECT_FALSE(set.receipt_id) << c.name;
        EXPECT_EQ(set.project_id, "P") << c.name;
        auto claims = task_attention_claims(conn(), task);
        ASSERT_TRUE(claims) << claims.error();
        // No usable receipt is told by an empty optional here, which a caller can tell apart from
        // a receipt that has no claims.
        EXPECT_FALSE(*claims) << c.name;
    }
    EXPECT_EQ(set_of("no-such-task").project_id, "");
}

TEST_F(ClaimsAttentionTest, TheDecisionGivesThePosteriorAndTheFirstJustifiedFileOfTheGroup) {
    db_.receipt("R1", "T", "2026-03-02T00:00:00.000Z", {"src/a.rs", "src/b.rs", "lib/x.rs", "lib/y.rs"});
    db_.check("R1", R"({"src/a.rs":0.9,"lib/x.rs":0.9})");
    // In the raw string the doubled backslash is a JSON escape for one backslash, so this key must
    // be matched to src/a.rs after its separators are changed.
    db_.decision("R1", 0.4,
                 R"({"justification":{"files":{"src\\a.rs":{"answer":"criterion","criterion":"AC 2"},)"
                 R"("lib/x.rs":{"answer":"because"},"lib/y.rs":{"answer":"not_mine"}}}})");
    const AttentionClaimSet set = set_of();
    EXPECT_EQ(set.posterior, std::optional<double>(0.4));
    ASSERT_EQ(set.unlabelled.size(), 2u);
    // The answer comes from lib/y.rs, which the check does not flag: a file only has to belong to
    // the group to justify it.
    EXPECT_EQ(set.unlabelled[0].justification, std::optional<std::string>("not_mine"));  // lib/x.rs's answer is skipped
    EXPECT_EQ(set.unlabelled[1].justification, std::optional<std::string>("criterion: AC 2"));
    EXPECT_EQ(set.unlabelled[1].posterior, 0.4);
}

TEST_F(ClaimsAttentionTest, PendingTicketsAreThoseInReviewOrDoneWithWaitingClaimsOldestReceiptFirst) {
    db_.task("Tdone", "done");
    db_.task("Tworking", "in_progress");
    // The receipts are inserted newest first, so the expected order cannot come from insertion
    // order. The oldest one belongs to the task in progress, which must stay out although its
    // check flags the same file.
    db_.receipt("R-T", "T", "2026-03-05T00:00:00.000Z", {"src/a.rs"});
    db_.receipt("R-done", "Tdone", "2026-03-04T00:00:00.000Z", {"src/a.rs"});
    db_.receipt("R-working", "Tworking", "2026-03-03T00:00:00.000Z", {"src/a.rs"});
    for (const char* receipt : {"R-T", "R-done", "R-working"}) db_.check(receipt, R"({"src/a.rs":0.9})");

    auto pending = pending_attention_tickets(conn(), "P");
    ASSERT_TRUE(pending) << pending.error();
    ASSERT_EQ(pending->size(), 2u);
    EXPECT_EQ((*pending)[0].task_id, "Tdone");
    EXPECT_EQ((*pending)[0].receipt_id, "R-done");
    EXPECT_EQ((*pending)[1].task_id, "T");
    EXPECT_EQ((*pending)[1].hashes.size(), 1u);
}

}  // namespace
}  // namespace kestrune::services::receipt::claims_attention_test
