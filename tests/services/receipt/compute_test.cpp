// The receipt computation on a real repository: a ticket whose working tree adds a new top-level
// folder, a dependency and an over-long file, with a ticket text that names the parser.
#include "services/receipt/compute.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "services/receipt/content_hash.hpp"
#include "support/git_repo.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::receipt::compute_test {

// Each pass appends one newline-terminated line, so lines(300) has exactly 300 lines and
// lines(301) is the same text plus "let x300 = 0;". A count of zero or less gives an empty string.
std::string lines(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "let x" + std::to_string(i) + " = 0;\n";
    return text;
}

// Fields not set here keep their defaults, so a row carries no commit unless a test adds one. The
// strings are taken by value and moved into the row.
ChangeEventRow change(std::string path, std::string type, std::string at) {
    ChangeEventRow row;
    row.file_path = std::move(path);
    row.change_type = std::move(type);
    row.timestamp = std::move(at);
    return row;
}

// SetUp commits a base, leaves further edits uncommitted and fills inputs_ to describe them.
// GoogleTest builds a new fixture object for each test, so a test may change inputs_ in place
// without affecting another.
class ComputeReceiptTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The repo object is gone when SetUp returns, but compute_receipt reads the repository
        // later through inputs_.repo_path. The directory therefore sits under folder_, a member
        // that lives as long as the test.
        kestrune::testing::GitRepo repo(folder_ / "repo");
        repo.write("package.json", R"({"name":"app","dependencies":{"react":"18.2.0"}})");
        repo.write("src/parser.rs", "fn parse() {}\n");
        // 300 lines is exactly at the limit. The later rewrite with 301 is the smallest change
        // that puts the file over it.
        repo.write("src/lexer.rs", lines(300));
        repo.write("tests/parser_test.rs", "#[test] fn t() {}\n");
        repo.write("README.md", "app\n");
        // Must run before the writes below: web/ and left-pad count as new only because this
        // commit lacks them.
        repo.commit_all("base");
        // The ticket's work, not committed yet.
        repo.write("web/a.ts", "export const a = 1;\n");
        // A second file in the same new folder checks that the receipt states one directory fact
        // with both paths as evidence, not one fact per file.
        repo.write("web/b.ts", "export const b = 2;\n");
        // react keeps its version, so left-pad is the only dependency the manifest gains over the
        // base commit.
        repo.write("package.json", R"({"name":"app","dependencies":{"react":"18.2.0","left-pad":"1.3.0"}})");
        repo.write("src/lexer.rs", lines(301));
        repo.write("src/parser.rs", "fn parse() { nested() }\n");
        repo.write("tests/parser_test.rs", "#[test] fn t() { nested() }\n");

        inputs_.project_id = "P1";
        inputs_.task_id = "T1";
        inputs_.task_name = "T1 Nested blocks";
        inputs_.ticket_text = "Teach the parser nested blocks.  ";
        inputs_.repo_path = repo.dir().string();
        // A JSON array held as text. Its 300, the line counts written to src/lexer.rs and the fact
        // text expected in the first test belong together, so change them together.
        inputs_.project_constraints = R"(["keep every file under 300 lines"])";
        // react is listed here and left-pad is not, which the "not in decisions or tech stack"
        // fact depends on.
        inputs_.project_tech_stack = R"({"languages":["rust","typescript"],"frameworks":["react"]})";
        inputs_.sessions = {"S1"};
        inputs_.touch_count = 6;
        db::queries::WorkIntent intent;
        intent.declared_at = "2025-03-04T05:00:00.000Z";
        intent.intent_text = "nested blocks in the parser";
        inputs_.intents = {intent};
        // One event for each of the six files changed since the commit, matching touched_paths
        // below. A file added to the fixture's uncommitted work needs an entry in both lists to
        // count as this ticket's.
        inputs_.change_events = {
            change("web/a.ts", "file_add", "2025-03-04T05:01:00.000Z"),
            change("web/b.ts", "file_add", "2025-03-04T05:01:01.000Z"),
            change("package.json", "file_modify", "2025-03-04T05:01:02.000Z"),
            change("src/lexer.rs", "file_modify", "2025-03-04T05:01:03.000Z"),
            change("src/parser.rs", "file_modify", "2025-03-04T05:01:04.000Z"),
            change("tests/parser_test.rs", "file_modify", "2025-03-04T05:01:05.000Z"),
        };
        inputs_.touched_paths = {"package.json", "src/lexer.rs", "src/parser.rs", "tests/parser_test.rs",
                                 "web/a.ts", "web/b.ts"};
    }

    // Returns the first match in receipt order, or nullptr when no fact has the prefix. The
    // pointer refers into receipt.body.facts, so keep the receipt in a named variable if the fact
    // is read afterwards; a temporary will do only for a null check within the same expression.
    static const ReceiptFact* fact_starting(const ComputedReceipt& receipt, std::string_view prefix) {
        for (const auto& fact : receipt.body.facts)
            if (fact.fact.starts_with(prefix)) return &fact;
        return nullptr;
    }

    kestrune::testing::TempFolder folder_{"receipt-compute"};
    ReceiptInputs inputs_;
    DeterministicJudge judge_;
};

// The hash of this fixture's receipt. It changes only when what a receipt says about a ticket, or
// how that is hashed, changes: a new value here means stored receipts will all rebuild as new
// versions, so update it knowingly.
constexpr std::string_view kGoldenHash = "54338103ed7c7cab96df40bab08702a44b21e84f9445b6246db18a6478324774";

TEST_F(ComputeReceiptTest, ProposesReviewWithTheRepositoryFacts) {
    const ComputedReceipt receipt = compute_receipt(inputs_, judge_);
    EXPECT_EQ(receipt.proposal, ReceiptProposal::Review);
    EXPECT_EQ(receipt.judge, "deterministic-v1");
    EXPECT_FALSE(receipt.body.sources.repo_unavailable);

    const ReceiptFact* directory = fact_starting(receipt, "new top-level directory: ");
    // ASSERT rather than EXPECT, since the next lines dereference the pointer and a missing fact
    // would crash the test instead of failing it.
    ASSERT_TRUE(directory);
    EXPECT_EQ(directory->fact, "new top-level directory: web");
    EXPECT_EQ(directory->evidence, (std::vector<std::string>{"web/a.ts", "web/b.ts"}));

    const ReceiptFact* dependency = fact_starting(receipt, "new dependency not in decisions or tech stack: ");
    ASSERT_TRUE(dependency);
    EXPECT_EQ(dependency->fact, "new dependency not in decisions or tech stack: left-pad");

    const ReceiptFact* over_cap = fact_starting(receipt, "file over ");
    ASSERT_TRUE(over_cap);
    EXPECT_EQ(over_cap->fact, "file over 300 lines in the working tree");
    EXPECT_EQ(over_cap->evidence, (std::vector<std::string>{"src/lexer.rs"}));

    // Only membership is checked, so other files may be claimed too without breaking this test.
    EXPECT_NE(std::find(receipt.body.claimed.begin(), receipt.body.claimed.end(), "src/parser.rs"),
              receipt.body.claimed.end());
    EXPECT_NE(std::find(receipt.body.test_stem.begin(), receipt.body.test_stem.end(), "tests/parser_test.rs"),
              receipt.body.test_stem.end());
    // Rehashing the returned body, proposal and judge shows that the stored hash belongs to this
    // very receipt. The golden value below then pins it, and a mismatch prints the canonical text
    // so the changed part can be seen.
    EXPECT_EQ(receipt.content_hash, receipt_content_hash(inputs_, receipt.body, receipt.proposal, receipt.judge));
    EXPECT_EQ(receipt.content_hash, kGoldenHash) << receipt_content_text(inputs_, receipt.body, receipt.proposal, receipt.judge);
}

// Hashes the untouched inputs once, then applies one kind of extra evidence at a time and expects
// the same hash. This holds because the proposal is already Review here; evidence that moves the
// proposal does change the hash, as the next test shows.
TEST_F(ComputeReceiptTest, LaterEvidenceLeavesTheHashAlone) {
    const std::string base = compute_receipt(inputs_, judge_).content_hash;
    struct Case {
        const char* name;
        std::function<void(ReceiptInputs&)> change;
    };
    const std::vector<Case> cases = {
        {"more touches",
         [](ReceiptInputs& in) {
             in.touch_count = 40;
             in.touch_paths = {"src/parser.rs", "src/parser.rs"};
         }},
        {"more change events of the same files",
         [](ReceiptInputs& in) {
             // A seventh event for a path already in touched_paths and without a commit, so
             // neither the ticket's file list nor its commit list grows.
             in.change_events.push_back(change("src/parser.rs", "file_modify", "2025-03-04T06:00:00.000Z"));
         }},
        {"a commit citing the ticket", [](ReceiptInputs& in) { in.citing_commits = {{"abcdef1234567", "fix T1"}}; }},
        {"a hook trigger",
         [](ReceiptInputs& in) {
             // The weakened test adds a fact, but the fixture already proposes Review, so nothing
             // hashed changes. From a Clean start the same trigger gives a different hash.
             db::queries::HookTrigger trigger;
             trigger.kind = "test_weakened";
             trigger.path = "tests/parser_test.rs";
             trigger.ts = "2025-03-04T05:02:00.000Z";
             in.hook_triggers = {trigger};
         }},
        {"the same content under another ticket",
         [](ReceiptInputs& in) { in.same_content_elsewhere = {{"src/parser.rs", "blob", "T2", "T2 Other"}}; }},
    };
    for (const auto& c : cases) {
        // A fresh copy per case keeps changes from piling up, so a failure points at the one named
        // case.
        ReceiptInputs changed = inputs_;
        c.change(changed);
        const ComputedReceipt receipt = compute_receipt(changed, judge_);
        EXPECT_EQ(receipt.content_hash, base) << c.name;
    }
    // An equal hash would also result if the evidence were simply dropped, so this checks that the
    // fact still reaches the receipt.
    ReceiptInputs same_content = inputs_;
    same_content.same_content_elsewhere = {{"src/parser.rs", "blob", "T2", "T2 Other"}};
    EXPECT_TRUE(fact_starting(compute_receipt(same_content, judge_), "same content committed under "))
        << "the late facts are still on the receipt";
}

TEST_F(ComputeReceiptTest, TestsTheAgentDeletedOrWeakenedAreNeverClean) {
    // Only the parser and its test: everything explained, nothing to flag.
    inputs_.change_events = {change("src/parser.rs", "file_modify", "2025-03-04T05:01:04.000Z"),
                             change("tests/parser_test.rs", "file_modify", "2025-03-04T05:01:05.000Z")};
    // Narrowed together with the events above. The repository on disk still holds web/, left-pad
    // and the 301-line lexer, but the proposal is Clean because those files are no longer among
    // the ticket's.
    inputs_.touched_paths = {"src/parser.rs", "tests/parser_test.rs"};
    const ComputedReceipt clean = compute_receipt(inputs_, judge_);
    // The loop below compares with this receipt's hash and relies on its proposal being Clean, so
    // the test stops here if it is not.
    ASSERT_EQ(clean.proposal, ReceiptProposal::Clean) << receipt_content_text(inputs_, clean.body, clean.proposal, clean.judge);

    const auto trigger = [](std::string kind, std::string path, std::string ts) {
        db::queries::HookTrigger row;
        row.kind = std::move(kind);
        row.path = std::move(path);
        row.ts = std::move(ts);
        return row;
    };
    // The fact is passed to fact_starting as a prefix, and the proposal also decides whether the
    // hash must equal the clean one.
    struct Case {
        const char* name;
        db::queries::HookTrigger trigger;
        ReceiptProposal proposal;
        const char* fact;
    };
    // The first two triggers turn Clean into Review, so their hashes must differ. The declared
    // risky change adds its fact but leaves the proposal Clean, so its hash must stay equal.
    const Case cases[] = {
        {"a skip marker added", trigger("test_weakened", "tests/parser_test.rs", "2025-03-04T05:02:00.000Z"),
         ReceiptProposal::Review, "test weakened by the agent: tests/parser_test.rs"},
        {"a test file removed", trigger("test_deleted", "tests/lexer_test.rs", "2025-03-04T05:02:00.000Z"),
         ReceiptProposal::Review, "test deleted by the agent: tests/lexer_test.rs"},
        {"a declared risky change", trigger("declared_risky_delta", "package-lock.json", "2025-03-04T05:02:00.000Z"),
         ReceiptProposal::Clean, "agent declared a risky-grade change: package-lock.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReceiptInputs late = inputs_;
        late.hook_triggers = {c.trigger};
        const ComputedReceipt receipt = compute_receipt(late, judge_);
        EXPECT_EQ(receipt.proposal, c.proposal);
        EXPECT_TRUE(fact_starting(receipt, c.fact));
        // A trigger that arrives after the clean build makes a new version exactly when it changes
        // what the receipt proposes.
        EXPECT_EQ(receipt.content_hash == clean.content_hash, c.proposal == ReceiptProposal::Clean);
    }

    // The same damage reported again later is the same version: the fact's time is not hashed.
    ReceiptInputs once = inputs_;
    once.hook_triggers = {trigger("test_weakened", "tests/parser_test.rs", "2025-03-04T05:02:00.000Z")};
    ReceiptInputs twice = once;
    twice.hook_triggers.push_back(trigger("test_weakened", "tests/parser_test.rs", "2025-03-04T06:30:00.000Z"));
    EXPECT_EQ(compute_receipt(once, judge_).content_hash, compute_receipt(twice, judge_).content_hash);
}

// Clearing only the path keeps the events and intents: the receipt still proposes Review and marks
// the repository unavailable, but cannot state a new directory without a committed tree to compare
// with.
TEST_F(ComputeReceiptTest, WithoutARepository) {
    inputs_.repo_path.clear();
    const ComputedReceipt receipt = compute_receipt(inputs_, judge_);
    EXPECT_TRUE(receipt.body.sources.repo_unavailable);
    EXPECT_EQ(receipt.proposal, ReceiptProposal::Review);
    EXPECT_FALSE(fact_starting(receipt, "new top-level directory: "));

    // With nothing but a task id there is no work to tie to the ticket, which gives Unattributed
    // rather than Review.
    ReceiptInputs nothing;
    nothing.task_id = "T1";
    EXPECT_EQ(compute_receipt(nothing, judge_).proposal, ReceiptProposal::Unattributed);
}

TEST_F(ComputeReceiptTest, ClaimsExplainAndAdmit) {
    // The claims name four of the six touched files, leaving out the parser and its test.
    // package.json is both touched and out of scope; the second entry yields the admission, and
    // the proposal remains Review despite the claims.
    inputs_.claims_json =
        R"({"files_touched":["web/a.ts","web/b.ts","src/lexer.rs","package.json"],"out_of_scope":["package.json"],"acceptance_evidence":[]})";
    const ComputedReceipt receipt = compute_receipt(inputs_, judge_);
    EXPECT_TRUE(receipt.body.sources.claims);
    EXPECT_EQ(receipt.proposal, ReceiptProposal::Review);
    const ReceiptFact* admitted = fact_starting(receipt, "agent admitted: ");
    ASSERT_TRUE(admitted);
    EXPECT_EQ(admitted->fact, "agent admitted: package.json");
}

}  // namespace kestrune::services::receipt::compute_test
