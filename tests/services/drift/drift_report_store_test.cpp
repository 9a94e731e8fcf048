// The drift report store on the real schema: bounded history, the one-savepoint insert, listing,
// acknowledgement, the threshold, and the reads the project history and the rescans use.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "db/connection.hpp"
#include "logging/log.hpp"
#include "services/drift/drift_record_json.hpp"
#include "services/drift/drift_report_store.hpp"
#include "support/main_db.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::drift {
namespace {

// Each test gets a new fixture object, and with it a freshly migrated database in its own folder,
// so row counts can be exact and no test depends on another.
class DriftReportStore : public ::testing::Test {
protected:
    // Reports can only be stored for an existing project, so two are created up front. The second
    // lets tests check that listing and pruning stay within one project. No drift threshold is
    // given, which leaves the column at its schema default.
    void SetUp() override {
        ASSERT_TRUE(db_.execute_batch("INSERT INTO project (id, name, goal_statement) VALUES ('P', 'p', 'g'), "
                                      "('Q', 'q', 'g');"));
    }

    // Builds a report as a scan would hand it over, with `id`, `trigger_kind` and `acknowledged`
    // empty. Those three are filled in by the store and come back on listing.
    static DriftReport report(std::string project, std::string at) {
        CoverageSummary coverage;
        coverage.constraints_total = 1;
        coverage.baseline_present = true;
        coverage.detectors_skipped = {{"scope", "no non_goal carries path_globs"}};
        return DriftReport{std::move(project),
                           std::move(at),
                           {DriftEntry{DriftKind::Constraint, DriftSeverity::High, "No unsafe: matched in src/a.rs:2",
                                       {FileLineEvidence{"src/a.rs", 2}}, "constraints[0]"}},
                           {},
                           {{"engine", "note", {}}},
                           coverage,
                           {},
                           {}};
    }

    // Returns the new id, or an empty string after recording a failure. It uses `EXPECT` because
    // gtest's `ASSERT` macros need a function returning void.
    std::string insert(const std::string& project, const std::string& at, std::string_view trigger = kFullScanTrigger,
                       std::optional<DriftSource> source = DriftSource::User) {
        auto id = insert_drift_report(db_, report(project, at), trigger, source);
        EXPECT_TRUE(id) << id.error();
        return id.value_or("");
    }

    // The condition is pasted into the SQL as text. The default `1` is true for every row, so
    // `count()` covers all projects.
    std::int64_t count(const std::string& where = "1") {
        auto value = db_.query_value("SELECT COUNT(*) FROM drift_report WHERE " + where);
        return std::get<std::int64_t>(**value);
    }

    // Turns a number of seconds into a timestamp: 200 gives `2026-01-01T00:03:20Z`. The fixed
    // width makes text order equal time order, which the comparisons in SQL below rely on. Keep
    // `n` under 3600, as the hour does not advance.
    static std::string at(int n) { return fmt::format("2026-01-01T00:{:02}:{:02}Z", n / 60, n % 60); }

    // Must stay declared before `db_`: members are built in this order and destroyed in reverse,
    // so the folder exists before the database is opened and outlives the connection.
    kestrune::testing::TempFolder folder_{"drift-report-store"};
    db::Connection db_ = kestrune::testing::migrated_main_db(folder_ / "kestrune.db");
};

TEST_F(DriftReportStore, StoresEveryEntryAndListsItBackWithItsColumns) {
    const auto id = insert("P", "2026-01-01T00:00:00Z", kFullScanTrigger, DriftSource::Agent);
    EXPECT_EQ(id.size(), 32u);
    auto listed = list_drift_reports(db_, "P", 20);
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    DriftReport expected = report("P", "2026-01-01T00:00:00Z");
    expected.id = id;
    expected.trigger_kind = "full_scan";
    expected.acknowledged = false;
    EXPECT_EQ(listed->front(), expected);

    // The source is not part of the listed report, so it is read directly from its column.
    auto source = db_.query_value("SELECT source FROM drift_report WHERE id = ?1", id);
    EXPECT_EQ(std::get<std::string>(**source), "agent");
    insert("P", "2026-01-01T00:00:01Z", kFullScanTrigger, std::nullopt);
    EXPECT_EQ(count("source IS NULL"), 1);
}

TEST_F(DriftReportStore, ListsNewestFirstUpToTheLimit) {
    for (int i = 0; i < 5; ++i) insert("P", at(i));
    // Newer than every report of `P`, so it would come first if the listing were not limited to
    // one project.
    insert("Q", at(9));
    auto three = list_drift_reports(db_, "P", 3);
    ASSERT_TRUE(three);
    ASSERT_EQ(three->size(), 3u);
    EXPECT_EQ((*three)[0].generated_at, at(4));
    EXPECT_EQ((*three)[2].generated_at, at(2));
    // A limit of zero and an unknown project both give an empty list, not an error.
    for (const auto& [project, limit] : {std::pair<std::string, std::uint32_t>{"P", 0}, {"nobody", 20}}) {
        auto none = list_drift_reports(db_, project, limit);
        ASSERT_TRUE(none);
        EXPECT_TRUE(none->empty()) << project;
    }
}

// 101 reports go in: two at second 0 and one at each of seconds 1 to 99. One of the two oldest has
// to go, and the id decides which. Taking the minimum and maximum of the ids keeps the test
// independent of which was generated first.
TEST_F(DriftReportStore, KeepsTheNewestHundredAndBreaksTimeTiesByTheLargerId) {
    const auto first = insert("P", at(0));
    const auto second = insert("P", at(0));
    for (int i = 1; i <= 99; ++i) insert("P", at(i));
    EXPECT_EQ(count("project_id = 'P'"), 100);
    const auto& smaller = std::min(first, second);
    const auto& larger = std::max(first, second);
    EXPECT_EQ(count("id = '" + smaller + "'"), 0);
    EXPECT_EQ(count("id = '" + larger + "'"), 1);
    insert("Q", at(0));
    EXPECT_EQ(count("project_id = 'Q'"), 1);  // another project's history is its own
}

// Full scans take seconds 0 to 24 and per-change reports seconds 100 to 200. The newest hundred
// are the per-change reports from 101 on, so the one at 100 is pruned. None of the full scans is
// among them, but the newest twenty, seconds 5 to 24, are kept as well: 100 + 20 = 120.
TEST_F(DriftReportStore, KeepsTheNewestTwentyFullScansBeyondTheNewestHundred) {
    for (int i = 0; i < 25; ++i) insert("P", at(i));
    for (int i = 100; i < 201; ++i) insert("P", at(i), "per_change");
    EXPECT_EQ(count("project_id = 'P'"), 120);
    EXPECT_EQ(count("trigger_kind = 'full_scan'"), 20);
    EXPECT_EQ(count("trigger_kind = 'full_scan' AND generated_at < '" + at(5) + "'"), 0);
    EXPECT_EQ(count("trigger_kind = 'per_change' AND generated_at = '" + at(100) + "'"), 0);
}

TEST_F(DriftReportStore, AFailedPruneStoresNothing) {
    // Fills the history exactly to its bound, so the next insert has to delete a row and runs into
    // the trigger.
    for (int i = 0; i < 100; ++i) insert("P", at(i));
    ASSERT_TRUE(db_.execute_batch("CREATE TEMP TRIGGER refuse_prune BEFORE DELETE ON drift_report "
                                  "BEGIN SELECT RAISE(ABORT, 'prune refused'); END;"));
    auto refused = insert_drift_report(db_, report("P", at(200)), kFullScanTrigger, DriftSource::User);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().database(), nullptr);
    // The new row was within the same unit of work as the refused delete, so both are undone: the
    // count is unchanged and the new timestamp is absent.
    EXPECT_EQ(count("project_id = 'P'"), 100);
    EXPECT_EQ(count("generated_at = '" + at(200) + "'"), 0);
}

TEST_F(DriftReportStore, RefusesAnUnknownProjectAndForgetsADeletedOnesReports) {
    auto refused = insert_drift_report(db_, report("nobody", at(0)), kFullScanTrigger, DriftSource::User);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().database(), nullptr);
    EXPECT_EQ(count(), 0);

    insert("P", at(0));
    // Deleting the project row is enough; its reports go with it.
    ASSERT_TRUE(db_.execute_batch("DELETE FROM project WHERE id = 'P';"));
    EXPECT_EQ(count(), 0);
}

TEST_F(DriftReportStore, AcknowledgesIdempotentlyAndNamesAnUnknownId) {
    const auto id = insert("P", at(0));
    EXPECT_TRUE(acknowledge_drift_report(db_, id));
    // Acknowledging a report that is already acknowledged succeeds and changes nothing visible, so
    // callers may repeat the call.
    EXPECT_TRUE(acknowledge_drift_report(db_, id));
    auto listed = list_drift_reports(db_, "P", 20);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->front().acknowledged, true);

    auto unknown = acknowledge_drift_report(db_, "r-404");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind(), AppError::Kind::NotFound);
    EXPECT_EQ(unknown.error().to_string(), "drift report not found: r-404");
}

TEST_F(DriftReportStore, ReadsTheProjectsThreshold) {
    auto threshold = get_drift_threshold(db_, "P");
    ASSERT_TRUE(threshold);
    EXPECT_EQ(*threshold, "medium");
    ASSERT_TRUE(db_.execute_batch("UPDATE project SET drift_threshold = 'high' WHERE id = 'Q';"));
    EXPECT_EQ(get_drift_threshold(db_, "Q").value_or(""), "high");

    auto missing = get_drift_threshold(db_, "X");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), AppError::Kind::NotFound);
    EXPECT_EQ(missing.error().to_string(), "project not found: X");
}

// `{}` lacks the required coverage members, and the entry text has no `kind`. Listing decodes
// whole reports, so a bad column fails it. Loading entries by id is not affected by the bad
// coverage, and it skips a report whose entries cannot be read.
TEST_F(DriftReportStore, OneUnreadableColumnFailsTheListingButNotTheEntriesOfOtherReports) {
    const auto good = insert("P", at(0));
    const auto bad_coverage = insert("P", at(1));
    const auto bad_entries = insert("P", at(2));
    ASSERT_TRUE(db_.execute("UPDATE drift_report SET coverage = '{}' WHERE id = ?1", bad_coverage));
    ASSERT_TRUE(db_.execute("UPDATE drift_report SET entries = '[{\"severity\":\"high\"}]' WHERE id = ?1", bad_entries));

    auto listed = list_drift_reports(db_, "P", 20);
    ASSERT_FALSE(listed);
    EXPECT_NE(listed.error().serialization(), nullptr);

    // Has to exist before the load so that the warning is caught.
    logging::Capture capture;
    // Four ids give two results: `good` is named twice but keyed once, `bad_coverage` has readable
    // entries, and `bad_entries` is skipped with a single warning that carries its id.
    auto entries = load_report_entries_by_id(db_, {good, bad_coverage, bad_entries, good});
    ASSERT_TRUE(entries) << entries.error();
    EXPECT_EQ(entries->size(), 2u);
    EXPECT_EQ(entries->at(good), report("P", at(0)).entries);
    EXPECT_EQ(entries->count(bad_entries), 0u);
    const auto warnings = capture.find("skipping drift scan with unreadable entries");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].target, "kestrune_lib::db::drift_scan_history");
    const auto* report_id = logging::find_field(warnings[0], "report_id");
    ASSERT_NE(report_id, nullptr);
    EXPECT_EQ(std::get<std::string>(*report_id), bad_entries);

    // An id with no row is treated differently from an unreadable one: the whole call fails, even
    // though `good` could be loaded.
    EXPECT_FALSE(load_report_entries_by_id(db_, {good, "r-404"}));
}

TEST_F(DriftReportStore, ListsFullScanReferencesWithTheirSource) {
    const auto user = insert("P", at(0), kFullScanTrigger, DriftSource::Schedule);
    const auto old_row = insert("P", at(1), kFullScanTrigger, std::nullopt);
    insert("P", at(2), "per_change");
    auto refs = list_full_scan_reports(db_, "P");
    ASSERT_TRUE(refs);
    // Sorted here so that the comparison does not depend on the order in which the references are
    // returned.
    std::sort(refs->begin(), refs->end(), [](const auto& a, const auto& b) { return a.generated_at < b.generated_at; });
    EXPECT_EQ(*refs, (std::vector<DriftReportRef>{{user, at(0), "schedule"}, {old_row, at(1), std::nullopt}}));
}

}  // namespace
}  // namespace kestrune::services::drift
