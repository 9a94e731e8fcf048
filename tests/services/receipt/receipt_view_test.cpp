// The receipt as the receipt routes show it, and the deterministic judge's proposal rules.
#include "services/receipt/receipt_view.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "services/receipt/compute.hpp"
#include "util/json/writer.hpp"

namespace kestrune::services::receipt::receipt_view_test {

// Turns stored receipts and check rows into the views that are sent out, then runs the judge on
// receipts held in memory. A shared stored receipt is the starting point, and each case changes
// only the fields it is about. The view cases compare the written JSON or single fields, including
// what appears when a column is missing or unreadable. The judge cases work from a body that would
// be judged clean, so each expected proposal comes from the one change made to it.
TicketReceipt stored() {
    // The values are positional, so a field added in the middle of TicketReceipt shifts the ones
    // after it.
    return TicketReceipt{"r1", "T1", "P1", "manual", "2025-03-04T05:06:07.089Z", "deterministic-v1", "ab",
                         R"(["a.rs"])", R"({"claimed":["a.rs"],"directory":[],"hubs":[],"test_stem":[]})", "[]",
                         "facts that are not JSON", "[]", std::nullopt,
                         R"({"sessions":1,"touches":0,"change_events":0,"commits":0,"claims":false})", "clean",
                         std::nullopt, "{}"};
}

// The view as the receipt routes write it.
std::string written(const ReceiptView& view) {
    util::json::Writer writer;
    write_receipt_view(writer, view);
    return writer.take();
}

TEST(ReceiptViewTest, ParsedColumnsAndBoardDefaults) {
    // Text that does not parse is shown as a JSON string, as with facts, so one bad column does
    // not lose the receipt. Without a second argument agent_attested is [], and without a check
    // the alert state is not_checked.
    EXPECT_EQ(written(receipt_view(stored())),
              R"({"id":"r1","task_id":"T1","project_id":"P1","trigger":"manual","trigger_evidence":null,"built_at":"2025-03-04T05:06:07.089Z",)"
              R"("judge":"deterministic-v1","content_hash":"ab","touched":["a.rs"],)"
              R"("explained":{"claimed":["a.rs"],"directory":[],"hubs":[],"test_stem":[]},"unexplained":[],)"
              R"("agent_attested":[],"facts":"facts that are not JSON","detector":[],"claims":null,)"
              R"("sources":{"sessions":1,"touches":0,"change_events":0,"commits":0,"claims":false},"sections":{},)"
              R"("proposal":"clean","task_report_id":null,"verdict":null,"dismissed_at":null,"zerk":null,)"
              R"("alert_state":"not_checked","not_checked_reason":null,"quiet_reason":null,"awaiting":false})");
}

TEST(ReceiptViewTest, ARebuildOnLateEvidenceSaysSoAndWhatArrived) {
    TicketReceipt receipt = stored();
    // The stored trigger stays "manual". The presence of this text is what makes the view say
    // "late".
    receipt.late_evidence = "commit 1a2b3c4 (CHANGES.rst)";
    const std::string shown = written(receipt_view(receipt));
    // The delimiter x is needed because the text contains a closing parenthesis followed by a
    // quote, which would end a plain raw string early.
    EXPECT_NE(shown.find(R"x("trigger":"late","trigger_evidence":"commit 1a2b3c4 (CHANGES.rst)",)x"), std::string::npos) << shown;
}

TEST(ReceiptViewTest, ClaimsAndAttestedPathsWhenStored) {
    TicketReceipt receipt = stored();
    receipt.claims_json = R"({"files_touched":["a.rs"],"out_of_scope":[],"acceptance_evidence":[]})";
    receipt.task_report_id = "rep1";
    // The second argument is the JSON text of the attested paths. Entries that are not strings are
    // dropped, so the 3 disappears and b.rs stays.
    const ReceiptView view = receipt_view(receipt, R"(["b.rs",3])");
    EXPECT_EQ(view.claims, receipt.claims_json);
    EXPECT_EQ(view.agent_attested, R"(["b.rs"])");
    EXPECT_EQ(view.task_report_id, "rep1");
    // Unreadable attested text counts as an empty list, unlike an unreadable facts column, which
    // is shown as a string.
    EXPECT_EQ(receipt_view(receipt, "not json").agent_attested, "[]");
}

TEST(ZerkCheckViewTest, OutcomeAndAssessableCriteria) {
    struct Case {
        std::optional<std::string> checked_at;
        std::optional<std::string> outcome;
        std::optional<std::string> error;
        std::optional<std::string> expected;
    };
    // Without checked_at there is no outcome, whatever the error says. With it, a stored outcome
    // is used, and otherwise the outcome follows from the error code, where no error means
    // answered.
    const std::vector<Case> cases = {
        {"2025-01-01T00:00:00.000Z", std::nullopt, "SUPERSEDED", "skipped"},
        {"2025-01-01T00:00:00.000Z", std::nullopt, std::nullopt, "answered"},
        {"2025-01-01T00:00:00.000Z", std::nullopt, "TRANSPORT", "unanswered"},
        {"2025-01-01T00:00:00.000Z", std::nullopt, "BAD_REQUEST", "refused"},
        {"2025-01-01T00:00:00.000Z", "refused", std::nullopt, "refused"},
        {std::nullopt, std::nullopt, "SUPERSEDED", std::nullopt},
    };
    for (const auto& c : cases) {
        db::queries::ZerkCheck check;
        check.checked_at = c.checked_at;
        // Left unset when the case has none, which is what makes the view derive the outcome from
        // the error.
        if (c.outcome) check.outcome = db::queries::parse_zerk_outcome(*c.outcome);
        check.error = c.error;
        EXPECT_EQ(criteria_assessments(check).outcome, c.expected) << c.error.value_or("no error");
    }

    db::queries::ZerkCheck check;
    // AC2 names a file that is among the diffed paths, so it can be assessed. AC1 names no file
    // and is left out. The text is also written back with its keys sorted, AC1 first.
    check.criteria_text_json = R"({"AC2":"login works in src/auth/login.rs","AC1":"the page is fast"})";
    check.diffed_paths_json = R"(["src/auth/login.rs"])";
    const ZerkCheckView view = criteria_assessments(check);
    EXPECT_EQ(view.criteria_assessable, (std::vector<std::string>{"AC2"}));
    EXPECT_EQ(view.criteria_text, R"({"AC1":"the page is fast","AC2":"login works in src/auth/login.rs"})");
    // The object at the front is valid, but the words after it make the whole text invalid, and no
    // part of it is used.
    check.criteria_text_json = R"({"AC2":"login.rs"} trailing)";
    EXPECT_EQ(criteria_assessments(check).criteria_text, "{}");
    // A view with nothing set still writes each key. Most are null, but files_withheld is 0,
    // criteria_text is {} and criteria_assessable is [], so a reader need not handle null there.
    EXPECT_EQ(serialize_zerk_check_view(ZerkCheckView{}),
              R"({"verdict":null,"confidence":null,"p_on_plan":null,"p_off_plan":null,"p_fix_spec":null,)"
              R"("files":null,"criteria":null,"criteria_text":{},"criteria_assessable":[],"model":null,)"
              R"("input_tokens":null,"credits":null,"diffs_sent":null,"files_withheld":0,"error":null,)"
              R"("outcome":null,"checked_at":null})");
}

TEST(DeterministicJudgeTest, ProposalRulesInOrder) {
    // Starts from one session and one claimed file, which the judge calls clean, and then applies
    // the change of the case.
    auto body_with = [](std::function<void(ReceiptBody&)> change) {
        ReceiptBody body;
        body.sources.sessions = 1;
        body.claimed = {"a.rs"};
        change(body);
        return body;
    };
    struct Case {
        const char* name;
        ReceiptBody body;
        ReceiptProposal expected;
    };
    // The first case still has its claimed file but no sources, and that alone gives Unattributed,
    // ahead of the unavailable repository. With one commit recorded, the same flag leads to Review
    // instead. A claims text counts as a source. The finding is a default DriftEntry, so even the
    // lowest severity asks for a review.
    const std::vector<Case> cases = {
        {"nothing recorded, even with the repository unavailable",
         body_with([](ReceiptBody& b) { b.sources = {}; b.sources.repo_unavailable = true; }),
         ReceiptProposal::Unattributed},
        {"only a claims text", body_with([](ReceiptBody& b) { b.sources = {}; b.sources.claims = true; }),
         ReceiptProposal::Clean},
        {"one commit, repository unavailable",
         body_with([](ReceiptBody& b) { b.sources = {}; b.sources.commits = 1; b.sources.repo_unavailable = true; }),
         ReceiptProposal::Review},
        {"all explained by claims", body_with([](ReceiptBody&) {}), ReceiptProposal::Clean},
        {"an unexplained file", body_with([](ReceiptBody& b) { b.unexplained = {"x"}; }), ReceiptProposal::Review},
        {"only attested", body_with([](ReceiptBody& b) { b.claimed.clear(); b.attested = {"x"}; }),
         ReceiptProposal::Review},
        {"explained plus one attested", body_with([](ReceiptBody& b) { b.attested = {"x"}; }), ReceiptProposal::Review},
        {"only declared", body_with([](ReceiptBody& b) { b.claimed.clear(); b.declared = {"x"}; }),
         ReceiptProposal::Review},
        {"a fact", body_with([](ReceiptBody& b) { b.facts = {{"test file deleted", {}, {}}}; }), ReceiptProposal::Review},
        {"a finding", body_with([](ReceiptBody& b) { b.detector = {DriftEntry{}}; }), ReceiptProposal::Review},
        {"truncated and late do not count",
         body_with([](ReceiptBody& b) { b.sources.truncated = true; b.sources.late = true; }), ReceiptProposal::Clean},
    };
    const DeterministicJudge judge;
    EXPECT_EQ(judge.judge_name(), "deterministic-v1");
    // The case name is printed on failure, since the body itself would not tell which rule broke.
    for (const auto& c : cases) EXPECT_EQ(judge.propose(c.body), c.expected) << c.name;
}

}  // namespace kestrune::services::receipt::receipt_view_test
