// What an export says of each receipt and of the project, from rows built by hand: the sources and
// explained-path rules with their fall-backs, the receipt order, the verdict gate, kappa and the
// alert-state rule.
#include <gtest/gtest.h>

#include "services/board/export_assembly.hpp"
#include "util/time.hpp"

namespace kestrune::services::board {
namespace {

namespace q = db::queries;
using judgement::AlertKind;
using judgement::QuietReason;
using judgement::ZerkAlertState;

TEST(ExportAssemblyTest, SourcesAvailable) {
    struct Case {
        const char* sources;
        std::vector<std::string> expected;
    };
    // A positive whole number or true makes a source available; 0, -1, 1.5 and the text "3" do
    // not. "repo" comes last and drops out only for repo_unavailable true, as the value 0 leaves
    // it in. Text that is not a JSON object falls back to "repo" alone.
    const Case cases[] = {
        {R"({"sessions":2,"touches":0,"change_events":1,"commits":0,"claims":0})", {"sessions", "change_events", "repo"}},
        {R"({"sessions":2,"change_events":1,"repo_unavailable":true})", {"sessions", "change_events"}},
        {R"({"commits":-1,"claims":1.5,"touches":"3","sessions":true})", {"sessions", "repo"}},
        {R"({"repo_unavailable":0})", {"repo"}},
        {"not json", {"repo"}},
        {"[1]", {"repo"}},
    };
    for (const auto& c : cases) EXPECT_EQ(sources_available(c.sources), c.expected) << c.sources;
}

TEST(ExportAssemblyTest, ExplainedPaths) {
    struct Case {
        const char* explained;
        std::uint64_t expected;
    };
    // The first object names a, b and c across its lists but counts 2, so "late" does not add c.
    // The plain array counts distinct texts: a and b make 2, the repeated a and the number 7 add
    // nothing. An object without "claimed" gives 0 even though "attested" holds x.
    const Case cases[] = {
        {R"({"claimed":["a","b"],"attested":["b"],"late":["c","a"]})", 2},
        {R"(["a","b","a",7])", 2},
        {R"({"attested":["x"],"other":"y","more":[["z"]]})", 0},
        {"42", 0},
        {"{", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(explained_path_count(c.explained), c.expected) << c.explained;
}

// A valid baseline that the rows below change one field at a time. Its lists give the counts
// checked later: two touched paths and one unexplained. The sections text has b before a on
// purpose.
q::TicketReceipt receipt(std::string id, std::string task, std::string built_at) {
    q::TicketReceipt r;
    r.id = std::move(id);
    r.task_id = std::move(task);
    r.project_id = "P";
    r.trigger = "review";
    r.built_at = std::move(built_at);
    r.judge = "local";
    r.touched_json = R"(["a","b"])";
    r.explained_json = "[]";
    r.unexplained_json = R"(["b"])";
    r.facts_json = "[]";
    r.detector_json = "[]";
    r.sources_json = R"({"sessions":1})";
    r.proposal = "review";
    r.sections_json = R"({"b":1,"a":2})";
    return r;
}

// Braced initialisation evaluates its members from left to right, so the id is built from the time
// before that time is moved into its own member. Moving the time earlier in the list would leave
// the id without it.
q::ReceiptVerdict verdict(std::string text, std::string at, std::optional<std::string> carried = std::nullopt) {
    return q::ReceiptVerdict{"v-" + at, "", std::move(text), std::nullopt, std::move(at), std::move(carried)};
}

// Without a verdict this stands for a check that has not answered; confidence and model are filled
// in all the same, so a test can see whether they still reach the entry.
q::ZerkCheck check(std::optional<std::string> verdict) {
    q::ZerkCheck c;
    c.verdict = std::move(verdict);
    c.confidence = 0.75;
    c.model = "m";
    return c;
}

TEST(ExportAssemblyTest, EntriesGateAndOrder) {
    // The rows arrive as rB, rA, rC, rD, rE, so the expected order proves that the builder sorts
    // them.
    std::vector<ExportRow> rows(5);
    // Same build time: listed by id, whatever the arrival order.
    rows[0].receipt = receipt("rB", "t1", "2026-03-01T10:00:00.000Z");
    rows[0].verdicts = {verdict("not_mine", "2026-03-01T10:01:00.000Z")};  // shown, not counted
    rows[1].receipt = receipt("rA", "t2", "2026-03-01T10:00:00.000Z");
    // The two verdicts are oldest first. The entry shows the last one, off_plan carried from rX,
    // while the time to verdict is taken from the first: 10:05:30.900 less 10:00:00.000 is 330.9
    // s, given as 330.
    rows[1].verdicts = {verdict("on_plan", "2026-03-01T10:05:30.900Z"), verdict("off_plan", "2026-03-01T11:00:00.000Z", "rX")};
    rows[1].zerk_check = check(std::nullopt);
    rows[1].alert_state = ZerkAlertState::quiet_because(QuietReason::HumanVerdict);  // no answered check: null
    rows[2].receipt = receipt("rC", "t3", "2026-03-02T10:00:00.000Z");
    // The only judge that differs from "local", so judge_versions has to list two distinct names
    // for five receipts.
    rows[2].receipt.judge = "zerk-2";
    // An empty list is still a stored value: claims_present becomes true for this row, while rA,
    // which leaves the field unset, gives false.
    rows[2].receipt.claims_json = "[]";
    rows[2].receipt.sections_json = "not json";
    rows[2].verdicts = {verdict("off_plan", "2026-03-02T09:00:00.000Z")};  // before the build: 0 s
    rows[2].zerk_check = check("off_plan");
    rows[2].alert_state = ZerkAlertState::alert_of(AlertKind::Scope);
    rows[2].justify_credits = 1.5;
    rows[3].receipt = receipt("rD", "t4", "2026-03-03T10:00:00.000Z");
    rows[3].receipt.proposal = "unattributed";
    rows[3].receipt.sources_json = R"({"sessions":0,"claims":false})";
    rows[3].verdicts = {verdict("on_plan", "2026-03-03T10:00:00.000Z")};  // empty unattributed: not counted
    rows[3].alert_state = ZerkAlertState::alert_of(AlertKind::Risk);      // risk without a check: shown
    rows[4].receipt = receipt("rE", "t5", "2026-03-04T10:00:00.000Z");
    rows[4].receipt.sections_json = "[3]";
    rows[4].verdicts = {verdict("on_plan", "not a time")};

    // The microseconds are cut, not rounded, to the milliseconds of exported_at: .123456 becomes
    // .123.
    const auto document = build_export_document("P", rows, *util::time::parse_rfc3339("2026-03-10T14:02:03.123456Z"));
    EXPECT_EQ(document.exported_at, "2026-03-10T14:02:03.123Z");
    EXPECT_EQ(document.judge_versions, (std::vector<std::string>{"local", "zerk-2"}));
    // rB is left out for not_mine and rD for being an empty unattributed receipt. rE counts
    // although its verdict time cannot be read.
    EXPECT_EQ(document.gate.verdicts_total, 3U) << "rA, rC and rE";
    EXPECT_EQ(document.gate.threshold, 100U);
    ASSERT_EQ(document.receipts.size(), 5U);
    std::vector<std::string> ids;
    for (const auto& entry : document.receipts) ids.push_back(entry.receipt_id);
    EXPECT_EQ(ids, (std::vector<std::string>{"rA", "rB", "rC", "rD", "rE"}));

    const auto& a = document.receipts[0];
    EXPECT_EQ(a.verdict, "off_plan");
    EXPECT_EQ(a.verdict_carried_from, "rX");
    EXPECT_EQ(a.time_to_verdict_seconds, 330) << "truncated toward zero";
    EXPECT_EQ(a.zerk_alert_state, std::nullopt);
    EXPECT_EQ(a.zerk_confidence, 0.75);
    EXPECT_EQ(a.counts.touched, 2U);
    EXPECT_EQ(a.counts.unexplained, 1U);
    EXPECT_FALSE(a.claims_present);
    EXPECT_FALSE(a.no_evidence);
    EXPECT_EQ(a.sections, nlohmann::json::parse(R"({"a":2,"b":1})"));

    const auto& b = document.receipts[1];
    EXPECT_EQ(b.verdict, "not_mine");
    // The verdict came one minute after the build, yet not_mine gives no time at all rather than
    // 60.
    EXPECT_EQ(b.time_to_verdict_seconds, std::nullopt);
    EXPECT_EQ(b.zerk_verdict, std::nullopt);

    const auto& c = document.receipts[2];
    EXPECT_EQ(c.time_to_verdict_seconds, 0);
    EXPECT_EQ(c.zerk_alert_state, "alert_scope");
    EXPECT_EQ(c.justify_credits, 1.5);
    EXPECT_TRUE(c.claims_present);
    // Sections that do not parse become an empty object, whereas rE's valid "[3]" is copied as it
    // is, although it is not an object.
    EXPECT_EQ(c.sections, nlohmann::json::object());

    const auto& d = document.receipts[3];
    EXPECT_TRUE(d.no_evidence);
    EXPECT_EQ(d.zerk_alert_state, "alert_risk");
    // "repo" does not count as evidence: the same entry lists it and still has no_evidence set.
    EXPECT_EQ(d.sources_available, std::vector<std::string>{"repo"});

    const auto& e = document.receipts[4];
    EXPECT_EQ(e.time_to_verdict_seconds, std::nullopt) << "a verdict time that does not read";
    EXPECT_EQ(e.sections, nlohmann::json::parse("[3]"));

    // One pair only (rC: developer off_plan, judgement off_plan): no kappa.
    EXPECT_EQ(document.zerk_kappa_n, 1U);
    // The pair count is reported even when it is too small for a kappa. rA adds no pair because
    // its check has no verdict, and rB, rD and rE have no check.
    EXPECT_EQ(document.zerk_kappa, std::nullopt);
}

// With no rows the kappa is absent rather than 0, and the builder leaves label_evidence and ddr
// unset.
TEST(ExportAssemblyTest, NoRows) {
    const auto document = build_export_document("P", {}, *util::time::parse_rfc3339("2026-03-10T00:00:00Z"));
    EXPECT_TRUE(document.receipts.empty());
    EXPECT_TRUE(document.judge_versions.empty());
    EXPECT_EQ(document.gate.verdicts_total, 0U);
    EXPECT_EQ(document.zerk_kappa, std::nullopt);
    EXPECT_EQ(document.zerk_kappa_n, 0U);
    EXPECT_FALSE(document.label_evidence);
    EXPECT_FALSE(document.ddr);
}

}  // namespace
}  // namespace kestrune::services::board
