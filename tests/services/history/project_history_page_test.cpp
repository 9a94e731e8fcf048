// A project's history page: the cursor's text forms, scan times, and the merged order of events
// and scans across pages.
#include <gtest/gtest.h>

#include "history_fixture.hpp"
#include "logging/log.hpp"
#include "services/drift/drift_record_json.hpp"
#include "services/history/project_history_page.hpp"
#include "util/base64url.hpp"

namespace kestrune::services::history {
namespace {

using drift::DriftEntry;
using drift::DriftKind;
using drift::DriftSeverity;
using testing::HistoryDbs;

// Encodes hand-written JSON properly, so that a refusal comes from the JSON and not from the
// encoding around it.
std::string cursor_of(std::string_view json) { return util::base64url::encode(json); }

// Unknown members are ignored and a missing scan stays empty. The array form is read by position
// as ts, id and an optional scan, and blanks around the JSON are allowed.
TEST(HistoryCursor, DecodesTheObjectAndArrayFormsAndRefusesEverythingElse) {
    const auto key = decode_history_cursor(cursor_of(R"({"ts":"2026-01-02T00:00:00.000Z","id":7,"extra":1})"));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->ts, "2026-01-02T00:00:00.000Z");
    EXPECT_EQ(key->id, 7);
    EXPECT_EQ(key->scan, std::nullopt);
    const auto array = decode_history_cursor(cursor_of(R"( ["2026-01-02T00:00:00.000Z", 7, "r1"] )"));
    ASSERT_TRUE(array);
    EXPECT_EQ(array->scan, "r1");

    // The first two break the encoding. The others decode well but hold the wrong JSON: a missing,
    // repeated or badly typed member, an array of one or four elements instead of two or three, or
    // a bare string.
    const std::string refused[] = {
        cursor_of(R"({"ts":"x","id":7})") + "=",   // padding
        "eyJ0cyI6IngiLCJpZCI6N30+",                 // standard alphabet
        cursor_of(R"({"ts":"x"})"),                 // no id
        cursor_of(R"({"id":7})"),                   // no ts
        cursor_of(R"({"ts":"x","id":7} x)"),        // trailing text
        cursor_of(R"({"ts":"x","id":7,"id":8})"),   // duplicate member
        cursor_of(R"({"ts":"x","id":1.5})"),        // not an integer
        cursor_of(R"({"ts":"x","id":9223372036854775808})"),  // beyond 64 bits
        cursor_of(R"(["x"])"),
        cursor_of(R"(["x",1,"s",4])"),
        cursor_of(R"("x")"),
    };
    for (const auto& text : refused) EXPECT_FALSE(decode_history_cursor(text)) << text;
}

// An id of 0 is a real value here and must be written out, not dropped as if it were absent.
TEST(HistoryCursor, EncodesCompactJsonThatDecodesBack) {
    const CursorKey key{"2026-01-02T00:00:00.000Z", 0, "r-9"};
    const auto text = encode_history_cursor(key);
    EXPECT_EQ(util::base64url::decode(text), R"({"ts":"2026-01-02T00:00:00.000Z","id":0,"scan":"r-9"})");
    // The decoder refuses padding, so the encoder may not add any.
    EXPECT_EQ(text.find('='), std::string::npos);
    const auto back = decode_history_cursor(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->scan, "r-9");
}

// No limit means 50. A given limit is forced into 1 to 200, so 0 and -5 give 1, and 1000 gives
// 200.
TEST(HistoryPageSize, ClampsTheLimit) {
    EXPECT_EQ(effective_page_size(std::nullopt), 50);
    EXPECT_EQ(effective_page_size(0), 1);
    EXPECT_EQ(effective_page_size(-5), 1);
    EXPECT_EQ(effective_page_size(7), 7);
    EXPECT_EQ(effective_page_size(1000), 200);
}

TEST(HistoryScanTime, NormalisesToUtcMillisecondsByCutting) {
    EXPECT_EQ(normalise_scan_time("2026-03-01T12:00:00+02:00"), "2026-03-01T10:00:00.000Z");
    EXPECT_EQ(normalise_scan_time("2026-03-01T12:00:00.5+02:00"), "2026-03-01T10:00:00.500Z");
    EXPECT_EQ(normalise_scan_time("2026-03-01T12:00:00.9999Z"), "2026-03-01T12:00:00.999Z");
    EXPECT_EQ(normalise_scan_time("yesterday"), "yesterday");
    EXPECT_EQ(normalise_scan_time("0000-01-01T00:30:00+01:00"), "0000-01-01T00:30:00+01:00");
}

// The project that scan_sql and the events refer to; it has to be inserted ahead of the scans.
const std::string kProject = "INSERT INTO project (id, name, goal_statement) VALUES ('P', 'p', 'g');";

// The pieces are joined into the SQL without escaping, so the arguments must not contain a single
// quote.
std::string scan_sql(std::string_view id, std::string_view at, std::string_view entries) {
    return "INSERT INTO drift_report (id, project_id, generated_at, trigger_kind, entries, diagnostics, coverage) "
           "VALUES ('" + std::string(id) + "', 'P', '" + std::string(at) + "', 'full_scan', '" + std::string(entries) +
           "', '[]', '{}');";
}

// Findings as a check stores them, one per severity given.
std::vector<DriftEntry> findings(std::initializer_list<DriftSeverity> severities) {
    // The size before the push gives each finding its own line number, in the summary as well as
    // in the evidence: 1 for the first, 2 for the second. That keeps findings of equal severity
    // distinct.
    std::vector<DriftEntry> entries;
    for (const auto severity : severities) {
        entries.push_back(DriftEntry{DriftKind::Constraint, severity, "No unsafe: matched in src/a.rs:" +
                                         std::to_string(entries.size() + 1),
                                     {drift::FileLineEvidence{"src/a.rs", entries.size() + 1}}, "constraints[0]"});
    }
    return entries;
}

// Uses the production serializer, so the rows have the form that the page reader accepts.
std::string stored(const std::vector<DriftEntry>& entries) { return drift::serialize_drift_entries(entries); }

// A readable description of a page's items: "e<id>" for events, "s<id>" for scans.
std::vector<std::string> labels(const HistoryPage& page) {
    // The prefix comes in front of the full id, so a scan named "s1" is labelled "ss1".
    std::vector<std::string> out;
    for (const auto& item : page.items) {
        if (const auto* event = std::get_if<HistoryEvent>(&item)) out.push_back("e" + std::to_string(event->row.id));
        else out.push_back("s" + std::get<HistoryScan>(item).ref.id);
    }
    return out;
}

// Walks the whole history two rows at a time, so that the tie between scans and events at t1 falls
// across page borders.
TEST(HistoryPage, ScansComeBeforeEventsOfTheSameInstantAcrossPages) {
    HistoryDbs dbs;
    dbs.main_sql(kProject);
    const std::string t1 = "2026-01-01T00:00:01.000Z", t2 = "2026-01-01T00:00:02.000Z";
    for (int i = 0; i < 3; ++i) dbs.event("project", "P", "update", std::nullopt, t1);  // e1 e2 e3
    dbs.event("project", "P", "update", std::nullopt, t2);                              // e4
    // 02:00:01 at +02:00 is the same instant as t1. Scans "a" and "b" therefore tie, and the
    // higher id comes first, which puts "b" before "a".
    dbs.main_sql(scan_sql("a", "2026-01-01T02:00:01+02:00", stored(findings({DriftSeverity::Low}))) +
                 scan_sql("b", t1, "[]") + scan_sql("old", "2025-12-31T00:00:00.000Z", "not json") +
                 // An entry without the stored form's summary, evidence and spec_ref does not read.
                 scan_sql("loose", "2025-12-30T00:00:00.000Z", R"([{"severity":"low"}])"));
    // Needed before reading, because the page leaves out events that have no project yet.
    ASSERT_TRUE(stamp_missing_projects(*dbs.main, *dbs.version));

    logging::Capture capture;
    PageRequest request{"P", std::nullopt, 2, true};
    std::vector<std::string> all;
    int pages = 0;
    for (;;) {
        auto page = build_history_page(*dbs.main, *dbs.version, request);
        ASSERT_TRUE(page) << page.error();
        // The newest scan of the whole project, in normalised form, and so the same on every page,
        // even on those without a scan.
        EXPECT_EQ(page->last_scanned_at, t1);
        for (auto& label : labels(*page)) all.push_back(label);
        ++pages;
        if (!page->next_cursor) break;
        // The cursor goes through its text form, as it would for a real caller, so a loss in
        // encoding would show as a repeated or missing row.
        request.cursor = decode_history_cursor(*page->next_cursor);
        ASSERT_TRUE(request.cursor);
    }
    // The unreadable scans are left out of their page (the page may then be short), each with a warning.
    EXPECT_EQ(all, (std::vector<std::string>{"e4", "sb", "sa", "e3", "e2", "e1"}));
    // Eight rows in pairs: e4 and sb, sa and e3, e2 and e1, then the two unreadable scans. Those
    // still use up their page, so the fourth page is empty but is counted.
    EXPECT_EQ(pages, 4);
    const auto warnings = capture.find("skipping drift scan with unreadable entries");
    ASSERT_EQ(warnings.size(), 2u);
    std::vector<std::string> skipped;
    for (const auto& warning : warnings) {
        EXPECT_EQ(warning.level, logging::Level::Warn);
        EXPECT_EQ(warning.target, "kestrune_lib::db::drift_scan_history");
        const auto* report_id = logging::find_field(warning, "report_id");
        ASSERT_NE(report_id, nullptr);
        skipped.push_back(std::get<std::string>(*report_id));
        EXPECT_NE(logging::find_field(warning, "error"), nullptr);
    }
    // The warnings follow the page order, newest scan first.
    EXPECT_EQ(skipped, (std::vector<std::string>{"old", "loose"}));
}

// Three rows with a limit of 3 fill the page exactly. A full page alone must not produce a cursor;
// there has to be a further row.
TEST(HistoryPage, ExactPageSizeHasNoNextCursorAndScansCanBeLeftOut) {
    HistoryDbs dbs;
    dbs.main_sql(kProject + scan_sql("s1", "2026-01-01T00:00:00.000Z", "[]"));
    dbs.event("project", "P", "update", std::nullopt, "2026-01-02T00:00:00.000Z");
    dbs.event("project", "P", "update", std::nullopt, "2026-01-03T00:00:00.000Z");
    ASSERT_TRUE(stamp_missing_projects(*dbs.main, *dbs.version));

    auto three = build_history_page(*dbs.main, *dbs.version, {"P", std::nullopt, 3, true});
    ASSERT_TRUE(three);
    EXPECT_EQ(labels(*three), (std::vector<std::string>{"e2", "e1", "ss1"}));
    EXPECT_EQ(three->next_cursor, std::nullopt);
    // A scan without findings is still an item, with no severity and zero counts.
    const auto& scan = std::get<HistoryScan>(three->items.back());
    EXPECT_EQ(scan.severity, std::nullopt);
    EXPECT_EQ(scan.counts.high + scan.counts.medium + scan.counts.low, 0);

    auto events_only = build_history_page(*dbs.main, *dbs.version, {"P", std::nullopt, 50, false});
    ASSERT_TRUE(events_only);
    EXPECT_EQ(labels(*events_only), (std::vector<std::string>{"e2", "e1"}));
    // Leaving the scans out of the items does not hide when the last one ran.
    EXPECT_EQ(events_only->last_scanned_at, "2026-01-01T00:00:00.000Z");
}

// An event counts as verified when the sync_op row with its op_id has a verified_at time; for
// "op-no" that column is NULL.
TEST(HistoryPage, SeverityCountsVerifiedOpsAndUnstampedRows) {
    HistoryDbs dbs;
    dbs.main_sql(kProject +
                 scan_sql("s", "2026-01-01T00:00:00.000Z",
                          stored(findings({DriftSeverity::Low, DriftSeverity::Medium, DriftSeverity::Medium}))) +
                 "INSERT INTO sync_op (op_id, project_id, device_id, counter, kind, entity, entity_id, actor, "
                 "verified_at) VALUES ('op-yes', 'P', 'd', 1, 'update', 'project', 'P', 'user', '2026-01-01'),"
                 "('op-no', 'P', 'd', 2, 'update', 'project', 'P', 'user', NULL);");
    // Both events have the same timestamp, so the higher id decides and the later insert, no, is
    // listed first.
    const auto yes = dbs.event("project", "P", "update", std::nullopt, "2026-01-02T00:00:00.000Z", "op-yes");
    const auto no = dbs.event("project", "P", "update", std::nullopt, "2026-01-02T00:00:00.000Z", "op-no");
    ASSERT_TRUE(stamp_missing_projects(*dbs.main, *dbs.version));
    // Its time is the newest of all, so it would lead the page if unstamped rows were shown. The
    // page holds only the two stamped events and the scan.
    dbs.event("project", "P", "update", std::nullopt, "2026-01-05T00:00:00.000Z");  // not stamped yet

    auto page = build_history_page(*dbs.main, *dbs.version, {"P", std::nullopt, 50, true});
    ASSERT_TRUE(page);
    ASSERT_EQ(page->items.size(), 3u);
    const auto& first = std::get<HistoryEvent>(page->items[0]);
    const auto& second = std::get<HistoryEvent>(page->items[1]);
    EXPECT_EQ(first.row.id, no);
    EXPECT_FALSE(first.verified);
    EXPECT_EQ(second.row.id, yes);
    EXPECT_TRUE(second.verified);
    const auto& scan = std::get<HistoryScan>(page->items[2]);
    // The severity of a scan is the highest among its findings, here medium over low, whatever
    // their order.
    EXPECT_EQ(scan.severity, "medium");
    EXPECT_EQ(scan.counts.medium, 2);
    EXPECT_EQ(scan.counts.low, 1);
    EXPECT_EQ(scan.counts.high, 0);
    // The findings come back equal to those stored, in the same order, along with the counts.
    EXPECT_EQ(scan.entries, findings({DriftSeverity::Low, DriftSeverity::Medium, DriftSeverity::Medium}));
}

}  // namespace
}  // namespace kestrune::services::history
