// The receipt content hash: the exact canonical text, what it leaves out on purpose (so a rebuild
// with only more evidence of the same content adds no receipt version) and what it must notice.
#include "services/receipt/content_hash.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace kestrune::services::receipt::content_hash_test {

// Change type and timestamp are the same for every event, so events differ only by path, commit
// and message. Leaving out the commit means an uncommitted change.
ChangeEventRow event(std::string path, std::optional<std::string> commit = {}, std::optional<std::string> message = {}) {
    ChangeEventRow row;
    row.file_path = std::move(path);
    row.change_type = "modify";
    row.git_commit_hash = std::move(commit);
    row.commit_message = std::move(message);
    row.timestamp = "2025-01-01T00:00:01.000Z";
    return row;
}

// Holds the two parts that the cases alter. The proposal and judge are also hashed but are passed
// separately by hash_of.
struct Sample {
    ReceiptInputs inputs;
    ReceiptBody body;
};

// Builds a new value on each call, so a case can alter its sample without touching the base. Any
// change to a hashed value here also changes the expected text and digest below.
Sample sample() {
    Sample s;
    s.inputs.task_id = "T1";
    db::queries::WorkIntent intent;
    intent.declared_at = "2025-01-01T00:00:00.000Z";
    intent.intent_text = "fix parser";
    s.inputs.intents = {intent};
    // A backslash path still names a touched file; the second event of commit abc is not listed
    // again; an event without a commit adds no commit.
    s.inputs.change_events = {event("src\\a.rs", "abc", "m1"), event("src/b.rs", "abc", "m2"), event("other.txt")};
    // other.txt has an event but is not listed here, and the expected this_ticket list holds just
    // these two paths.
    s.inputs.touched_paths = {"src/a.rs", "src/b.rs"};
    s.body.claimed = {"src/a.rs"};
    s.body.unexplained = {"src/b.rs"};
    // Only the first of these facts appears in the canonical text. The prompt and risk action
    // facts are on the receipt but are left out of the hash.
    s.body.facts = {{"manifest or lockfile changed", {"package.json"}, std::nullopt},
                    {"prompt asked for: src/a.rs", {"src/a.rs"}, std::nullopt},
                    {"risk action [command]: rm -rf x", {}, "2025-01-01T00:00:02.000Z"}};
    DriftEntry entry;
    entry.kind = DriftKind::Constraint;
    entry.severity = DriftSeverity::High;
    entry.summary = "s";
    entry.evidence = {FileLineEvidence{"src/a.rs", 3}};
    s.body.detector = {entry};
    // Values are matched to fields by position, so reordering the struct's fields would silently
    // change their meaning. The 5 and the 3 do not reach the canonical text, which has just
    // claims, commits, sessions and truncated for this sample.
    s.body.sources = {1, 5, 3, 1, false, true, false, false};
    return s;
}

std::string hash_of(const Sample& s, ReceiptProposal proposal = ReceiptProposal::Review) {
    return receipt_content_hash(s.inputs, s.body, proposal, "deterministic-v1");
}

// Object keys come out in alphabetical order at every level, so the text does not depend on the
// order in which fields are set. Commit abc has two events but is listed once, with the first
// message, m1. The empty declared list is omitted, while empty lists such as attested and hubs are
// written as [].
TEST(ContentHashTest, CanonicalTextAndDigest) {
    const Sample s = sample();
    EXPECT_EQ(receipt_content_text(s.inputs, s.body, ReceiptProposal::Review, "deterministic-v1"),
              R"({"claims":null,"commits":[["abc","m1"]],"intents":[["2025-01-01T00:00:00.000Z","fix parser"]],)"
              R"("judge":"deterministic-v1","proposal":"review","receipt":{"classified":{"attested":[],)"
              R"("claimed":["src/a.rs"],"directory":[],"hubs":[],"test_stem":[],"unexplained":["src/b.rs"]},)"
              R"("detector":[{"evidence":[{"line":3,"path":"src/a.rs","type":"file_line"}],"kind":"constraint",)"
              R"("severity":"high","spec_ref":null,"summary":"s"}],)"
              R"("facts":[{"evidence":["package.json"],"fact":"manifest or lockfile changed"}],)"
              R"("sources":{"claims":false,"commits":1,"sessions":1,"truncated":true}},)"
              R"("task":"T1","this_ticket":["src/a.rs","src/b.rs"]})");
    // SHA-256 of that text, computed independently.
    EXPECT_EQ(hash_of(s), "ec1fc8ab3cd3b3c8319b0a2dd6c2318163f319de9953f62414c5f0ad7efa2ac3");
}

TEST(ContentHashTest, WhatTheHashLeavesOutAndWhatItNotices) {
    // same tells whether the altered sample must keep the base hash, which lets one table cover
    // both what is ignored and what is noticed.
    struct Case {
        const char* name;
        std::function<void(Sample&)> change;
        bool same;
    };
    const std::vector<Case> cases = {
        {"more touches", [](Sample& s) { s.body.sources.touches = 500; }, true},
        {"more change events", [](Sample& s) { s.body.sources.change_events = 9; }, true},
        {"late evidence", [](Sample& s) { s.body.sources.late = true; }, true},
        {"another change event of a touched path",
         [](Sample& s) { s.inputs.change_events.push_back(event("src/a.rs")); }, true},
        {"an explaining fact", [](Sample& s) { s.body.facts.push_back({"trailer unsupported: commit abc", {}, {}}); },
         true},
        {"empty declared list written or not", [](Sample& s) { s.body.declared.clear(); }, true},
        {"a structural fact", [](Sample& s) { s.body.facts.push_back({"test file deleted", {"t.rs"}, {}}); }, false},
        {"a declared file", [](Sample& s) { s.body.declared = {"src/b.rs"}; }, false},
        {"empty claims text is not missing claims", [](Sample& s) { s.inputs.claims_json = ""; }, false},
        {"repository unavailable", [](Sample& s) { s.body.sources.repo_unavailable = true; }, false},
        {"not truncated", [](Sample& s) { s.body.sources.truncated = false; }, false},
        {"list order", [](Sample& s) { s.body.claimed = {"src/z.rs", "src/a.rs"}; }, false},
        {"another intent", [](Sample& s) { s.inputs.intents.push_back(s.inputs.intents.front()); }, false},
        {"a new commit", [](Sample& s) { s.inputs.change_events.push_back(event("src/a.rs", "def", "m")); }, false},
        {"a finding without its spec reference becoming one with",
         [](Sample& s) { s.body.detector[0].spec_ref = "c1"; }, false},
        {"hook calls of a session refused at the intake limit", [](Sample& s) { s.inputs.dropped_hook_calls = {{"s1", 3}}; },
         false},
    };
    const std::string base = hash_of(sample());
    for (const auto& c : cases) {
        Sample s = sample();
        c.change(s);
        // Compares the equality itself with the expected flag, so an ignored field that starts to
        // count fails just as a counted field that stops counting does.
        EXPECT_EQ(hash_of(s) == base, c.same) << c.name;
    }
    // The proposal is an argument and not part of Sample, so it is checked outside the table: the
    // same body proposed as Clean must hash differently from Review.
    EXPECT_NE(hash_of(sample(), ReceiptProposal::Clean), base);
}

}  // namespace kestrune::services::receipt::content_hash_test
