// A drift check from the call to the stored report: what it reads of the plan, which files it
// takes from the folder, what it stores and what it returns.
#include <gtest/gtest.h>

#include <fstream>

#include "core/blocking_pool.hpp"
#include "db/lock_guard.hpp"
#include "services/drift/drift_baseline.hpp"
#include "services/drift/drift_check.hpp"
#include "services/drift/drift_scan.hpp"
#include "services/drift/repo_files.hpp"
#include "services/drift/text_file_search.hpp"
#include "services/monitor/fs_walk.hpp"
#include "services/monitor/ignore_set.hpp"
#include "support/main_db.hpp"
#include "support/query_rows.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::drift::check_test {

namespace fs = std::filesystem;

// Opening truncates, so a second call replaces the whole content; the test for changed files
// relies on this when it rewrites b.txt.
void write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Only severity and summary matter to the threshold test, so the kind is fixed and the evidence
// stays empty.
DriftEntry with_severity(DriftSeverity severity, std::string summary) {
    return DriftEntry{DriftKind::TechStack, severity, std::move(summary), {}, std::nullopt};
}

// Each database helper takes the lock for its own scope and releases it on return. No helper
// therefore still holds it when a test calls run_drift_check_blocking, which needs the lock
// itself.
class DriftCheckTest : public ::testing::Test {
protected:
    // P is linked to a folder that exists; Q starts with no link, so a test can give it a broken
    // one or none.
    void SetUp() override {
        fs::create_directories(repo_);
        exec("INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', ''), ('Q', 'Q', '');"
             "INSERT INTO repo_connection (id, project_id, path) VALUES ('r1', 'P', '" + repo_.string() + "');");
    }
    // Several statements can go in one string, and an empty string is accepted too, which the
    // failure cases use for "no setup". A failed ASSERT_TRUE leaves only this helper, not the test
    // that called it.
    void exec(const std::string& sql) {
        auto held = db::db_lock_guard(*db_, "test::exec");
        ASSERT_TRUE(held.guard->execute_batch(sql)) << sql;
    }
    std::vector<std::string> rows(const std::string& sql) {
        auto held = db::db_lock_guard(*db_, "test::rows");
        return kestrune::testing::query_rows(*held.guard, sql);
    }
    // Calls the reading step alone, so a test can look at the plan's values without a scan of the
    // folder.
    Result<DriftInputs> inputs(const std::string& project_id) {
        auto held = db::db_lock_guard(*db_, "test::inputs");
        return collect_drift_inputs(*held.guard, project_id);
    }
    // The walked paths in byte order, as the scan takes them.
    std::pair<monitor::FsSnapshot, std::vector<std::string>> walk() {
        monitor::FsSnapshot walked = walk_repo_files(repo_);
        std::vector<std::string> paths;
        for (const auto& [path, entry] : walked) paths.push_back(path);
        // The walk's own iteration order is not relied on. Sorting fixes which files fall inside
        // the search limit and lets the expected lists be written out.
        std::sort(paths.begin(), paths.end());
        return {std::move(walked), std::move(paths)};
    }

    kestrune::testing::TempFolder folder_{"drift-check"};
    // Built from folder_, so it has to be declared after it.
    fs::path repo_ = folder_ / "repo";
    std::shared_ptr<db::DbMutex> db_ = kestrune::testing::shared_migrated_main_db();
    core::BlockingPool pool_{2};
};

TEST_F(DriftCheckTest, FailuresBeforeTheInsertStoreNothing) {
    // Q gets two faults at once, unfinished JSON in its constraints and a link to a missing
    // folder, so the cases can show which one is reported first.
    exec("UPDATE project SET constraints = '[' WHERE id = 'Q';"
         "INSERT INTO repo_connection (id, project_id, path) VALUES ('r2', 'Q', '" + (folder_ / "gone").string() + "');");
    struct Case {
        const char* project;
        const char* setup;
        AppError::Kind kind;
        std::string message;
    } cases[] = {
        {"nope", "", AppError::Kind::NotFound, "project not found: nope"},
        {"Q", "", AppError::Kind::Serialization, "serialization error: EOF while parsing a list at line 1 column 1"},
        {"Q", "UPDATE project SET constraints = '[]' WHERE id = 'Q';", AppError::Kind::Invalid,
         "repo path does not exist or is not a directory: " + (folder_ / "gone").string()},
        {"Q", "DELETE FROM repo_connection WHERE project_id = 'Q';", AppError::Kind::Conflict,
         "project Q has no folder linked: link its folder first (the page's Import, or PUT "
         "/api/v1/internal/project/Q/local-path), then try again"},
    };
    // The cases share one database and each setup stays in force, so their order matters. The
    // second meets both faults and reports the JSON, which shows that the plan is read before the
    // folder is checked. The third repairs the JSON, so the folder error appears, and the fourth
    // removes the link.
    for (const auto& c : cases) {
        exec(c.setup);
        auto checked = run_drift_check_blocking(db_, pool_, c.project, DriftSource::User);
        ASSERT_FALSE(checked) << c.message;
        EXPECT_EQ(checked.error().kind(), c.kind) << c.message;
        EXPECT_EQ(checked.error().to_string(), c.message);
    }
    // Counted over all projects, after all four failures.
    EXPECT_EQ(rows("SELECT count(*) FROM drift_report"), (std::vector<std::string>{"0"}));
}

TEST_F(DriftCheckTest, InputsTakeTheFirstActivePhaseAndTheDecisionsInTheirJsonForm) {
    // Insertion order is made to differ from the expected order: d2 goes in before d1 but is dated
    // a day later. The phase "First" has the lowest phase_order, 0, but is pending, so it must not
    // be chosen.
    exec("INSERT INTO phase (id, project_id, name, phase_order, status, path_globs) VALUES "
         "('a', 'P', 'Done', 1, 'complete', '[\"x/**\"]'), ('b', 'P', 'Build', 2, 'active', '[\"src/**\"]'),"
         "('c', 'P', 'Later', 3, 'active', '[\"y/**\"]'), ('d', 'P', 'First', 0, 'pending', '[]');"
         "INSERT INTO decision_log (id, project_id, decision, made_by, forbids, created_at) VALUES "
         "('d2', 'P', 'No ORM', 'user', '[\"diesel\"]', '2026-01-02T00:00:00.000Z'),"
         "('d1', 'P', 'SQLite', 'agent', '[\"mysql\"]', '2026-01-01T00:00:00.000Z');"
         "UPDATE project SET tech_stack = '{\"a\":1,\"a\":2}' WHERE id = 'P';");
    auto read = inputs("P");
    ASSERT_TRUE(read) << read.error();
    // Of the two active phases, the one with phase_order 2 wins over 3. Its globs stay the stored
    // JSON text and are not parsed into a list.
    EXPECT_EQ(read->active_phase, (ActivePhase{"Build", "[\"src/**\"]"}));
    EXPECT_EQ(read->repo_root, repo_);
    // The stored object names "a" twice; the last value wins, so 1 is dropped and 2 remains.
    EXPECT_EQ(read->tech_stack.dump(), R"({"a":2})");
    EXPECT_EQ(read->baseline, std::nullopt);
    ASSERT_EQ(read->decisions.size(), 2u);
    EXPECT_EQ(read->decisions[0]["id"], "d1");
    // The list stays a string holding JSON, as it is in the column, and does not become a JSON
    // array.
    EXPECT_EQ(read->decisions[0]["forbids"], "[\"mysql\"]");
    // The insert gave no task_id, and the decision shows it as null.
    EXPECT_TRUE(read->decisions[0]["task_id"].is_null());
    EXPECT_EQ(read->decisions[1]["decision"], "No ORM");
}

TEST_F(DriftCheckTest, TheProgramsOwnExportsAndAgentsArtefactsAreNotLookedAt) {
    // The plan's markdown export restates a constraint's text, which would match its own pattern.
    write_file(repo_ / ".kestrune/project.md", "## Constraints\n\n- No unsafe\n");
    write_file(repo_ / ".claude/tasks/t.md", "unsafe");
    write_file(repo_ / ".claude/CLAUDE.md", "unsafe");
    write_file(repo_ / "src/a.rs", "unsafe");
    // Only the tasks folder below .claude is skipped, not the whole of it, so CLAUDE.md is still
    // walked.
    EXPECT_EQ(walk().second, (std::vector<std::string>{".claude/CLAUDE.md", "src/a.rs"}));
}

TEST_F(DriftCheckTest, TextFilesAreSmallUtf8FilesWithoutASkippedExtensionAsWritten) {
    // This file and the next sit on both sides of the size limit: exactly kMaxTextFileBytes is
    // taken, one byte more is not.
    write_file(repo_ / "exact.txt", std::string(kMaxTextFileBytes, 'a'));
    write_file(repo_ / "over.txt", std::string(kMaxTextFileBytes + 1, 'a'));
    // Extensions are compared with their case: "PNG" is not skipped as "png" is, so the content
    // decides. This file is text and is taken; the next holds bytes that UTF-8 never uses and is
    // left out.
    write_file(repo_ / "image.PNG", "text after all");
    write_file(repo_ / "binary.PNG", "\xff\xfe\x00");
    write_file(repo_ / "image.png", "skipped");
    write_file(repo_ / "Cargo.lock", "skipped");
    // A leading dot starts the name and not an extension, so ".lock" is taken while "Cargo.lock"
    // is skipped.
    write_file(repo_ / ".lock", "no extension");
    write_file(repo_ / "Makefile", "all:");
    auto files = RepoFiles::open(repo_);
    ASSERT_TRUE(files);
    const auto [walked, paths] = walk();
    const TextFileSearch search = read_text_files(*files, walked, paths);
    std::vector<std::string> taken;
    for (const auto& [path, text] : search.files) taken.push_back(path + ":" + std::to_string(text.size()));
    EXPECT_EQ(taken, (std::vector<std::string>{".lock:12", "Makefile:4", "exact.txt:512000", "image.PNG:14"}));
    // Files refused for their size, extension or bytes do not count as unread; that number is for
    // files the limit cut off.
    EXPECT_EQ(search.unread, 0u);
}

// Beyond the limit, only files that could have been text count as unread: judged by name and size.
TEST_F(DriftCheckTest, AtMostAThousandTextFilesAndOnlyTakenOnesCount) {
    // Zero padding makes byte order equal to number order, so the limit cuts at a known name.
    for (int i = 0; i < 1005; ++i) write_file(repo_ / fmt::format("f{:04}.txt", i), "x");
    // A lone 0xc3 starts a two-byte character that never ends. The name sorts before f0000.txt, so
    // the file is met before the limit is reached and must not use up one of the thousand places.
    write_file(repo_ / "a-not-utf8.txt", "\xc3");
    // This file and the next sort after the cut. Name or size alone rules them out, so neither may
    // raise the unread count.
    write_file(repo_ / "z.png", "skipped by name");
    write_file(repo_ / "zbig.txt", std::string(kMaxTextFileBytes + 1, 'a'));
    auto files = RepoFiles::open(repo_);
    ASSERT_TRUE(files);
    const auto [walked, paths] = walk();
    const TextFileSearch search = read_text_files(*files, walked, paths);
    ASSERT_EQ(search.files.size(), kMaxTextFiles);
    EXPECT_EQ(search.files.front().first, "f0000.txt");
    EXPECT_EQ(search.files.back().first, "f0999.txt");
    // The five are f1000.txt to f1004.txt: 1005 candidates less the 1000 taken.
    EXPECT_EQ(search.unread, 5u);
}

TEST_F(DriftCheckTest, SearchOrderPutsTheChangedFilesFirst) {
    const std::vector<std::string> paths = {"a", "b", "c/d", "e", "z/last"};
    const struct {
        std::vector<std::string> changed;
        std::vector<std::string> order;
    } cases[] = {
        {{}, paths},
        {{"z/last"}, {"z/last", "a", "b", "c/d", "e"}},
        {{"b", "e"}, {"b", "e", "a", "c/d", "z/last"}},
        {paths, paths},
    };
    // Changed paths move to the front and the rest follow in path order, with no path given twice.
    // For example, "b" and "e" come first, then "a", "c/d" and "z/last"; if all have changed, the
    // order stays as it was.
    for (const auto& c : cases) EXPECT_EQ(search_order(paths, c.changed), c.order) << c.changed.size();
}

// The fault this guards: a folder past the text-file limit, where the one changed line sorts
// after every other file, used to give no finding and no word that files went unread.
TEST_F(DriftCheckTest, AChangeDeepInALargeFolderIsFoundAndALimitedSearchSaysSo) {
    constexpr int kFiles = 1200;
    for (int i = 0; i < kFiles; ++i) write_file(repo_ / fmt::format("src/m{:04}.py", i), "x = 1\n");
    // "zz" sorts after "src", so in path order this file is number 1201, well behind the limit of
    // 1000.
    const fs::path deep = repo_ / "zz/deep/er/still/last.py";
    write_file(deep, "y = 2\n");
    // In the raw string the JSON text has two backslashes; parsed, the pattern is eval\( and
    // matches a literal opening bracket.
    exec(R"(UPDATE project SET constraints = '[{"constraint":"No eval","pattern":"eval\\(","severity":"high"}]' WHERE id = 'P';)");
    // The lock is held only inside the lambda, so it is free again before the check runs.
    const auto set_baseline = [&] {
        auto held = db::db_lock_guard(*db_, "test::baseline");
        ASSERT_TRUE(refresh_drift_baseline(*held.guard, "P", repo_));
    };
    // Picks out the notes on the search limit, since a report can carry other diagnostics, such as
    // the one about a missing baseline.
    const auto search_notes = [](const DriftReport& report) {
        std::vector<std::string> notes;
        for (const auto& d : report.diagnostics) {
            if (d.source == kSearchLimitSource) notes.push_back(d.message);
        }
        return notes;
    };
    // The baseline has to be taken before the line is appended. Taken afterwards, it would already
    // contain the line, and the file would count as unchanged and lose its place at the front.
    set_baseline();
    std::ofstream(deep, std::ios::app) << "eval(y)\n";

    auto checked = run_drift_check_blocking(db_, pool_, "P", DriftSource::User);
    ASSERT_TRUE(checked) << checked.error();
    ASSERT_EQ(checked->entries.size(), 1u);
    EXPECT_EQ(checked->entries[0].evidence, (std::vector<DriftEvidence>{FileLineEvidence{"zz/deep/er/still/last.py", 2}}));
    EXPECT_EQ(search_notes(*checked),
              (std::vector<std::string>{"constraint search stopped at its limit of 1000 text files: patterns were searched "
                                        "in 1000 of 1201 files, the files changed since the baseline first, then the rest in "
                                        "path order; the other 201 were not searched"}));

    // Without a baseline nothing comes first: the line is behind the limit, and the report says so.
    exec("DELETE FROM drift_baseline WHERE project_id = 'P';");
    checked = run_drift_check_blocking(db_, pool_, "P", DriftSource::User);
    ASSERT_TRUE(checked) << checked.error();
    // In path order the search ends with src/m0999.py, so the line in last.py is not reached.
    EXPECT_TRUE(checked->entries.empty());
    // The size is asserted first because the next line reads element 0.
    ASSERT_EQ(search_notes(*checked).size(), 1u);
    EXPECT_NE(search_notes(*checked)[0].find("1000 of 1201 files, in path order (with a baseline set"), std::string::npos);

    // A limit that left nothing to search for, or nothing unread, makes no partial check.
    exec(R"(UPDATE project SET constraints = '[{"constraint":"No eval"}]' WHERE id = 'P';)");
    checked = run_drift_check_blocking(db_, pool_, "P", DriftSource::User);
    ASSERT_TRUE(checked) << checked.error();
    // All 1201 files are still there, but the constraint now has no pattern, so no search was cut
    // short.
    EXPECT_TRUE(search_notes(*checked).empty());
    exec(R"(UPDATE project SET constraints = '[{"constraint":"No eval","pattern":"eval\\("}]' WHERE id = 'P';)");
    // Only last.py remains, far below the limit, so it is searched even though there is still no
    // baseline.
    fs::remove_all(repo_ / "src");
    checked = run_drift_check_blocking(db_, pool_, "P", DriftSource::User);
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_EQ(checked->entries.size(), 1u);
    EXPECT_TRUE(search_notes(*checked).empty());
}

TEST_F(DriftCheckTest, ChangedFilesAreSortedAndNeverDeletedOnes) {
    write_file(repo_ / "b.txt", "b");
    write_file(repo_ / "a.txt", "a");
    auto captured = capture_drift_baseline(repo_);
    ASSERT_TRUE(captured);
    BaselineMap baseline;
    for (auto& entry : *captured) baseline.emplace(entry.relative_path, entry);
    // This path is in the baseline but not on disk. The result is drawn from the walked paths, so
    // a deleted file cannot appear in it.
    baseline.emplace("deleted.txt", BaselineEntry{"deleted.txt", 1, 1, "h"});
    write_file(repo_ / "c/new.txt", "new");
    // The size goes from 1 to 6 bytes, which marks the file as changed without relying on its
    // time.
    write_file(repo_ / "b.txt", "bigger");
    auto files = RepoFiles::open(repo_);
    ASSERT_TRUE(files);
    const auto [walked, paths] = walk();
    // a.txt keeps its size and time and is left out; c/new.txt has no baseline entry and so counts
    // as changed.
    EXPECT_EQ(changed_files(*files, walked, paths, baseline), (std::vector<std::string>{"b.txt", "c/new.txt"}));
}

TEST_F(DriftCheckTest, ThresholdKeepsEntriesAtOrAboveItInOrder) {
    const std::vector<DriftEntry> all = {with_severity(DriftSeverity::Low, "l"), with_severity(DriftSeverity::High, "h"),
                                         with_severity(DriftSeverity::Medium, "m")};
    // "HIGH" and the empty string are not known thresholds, since the match is case-sensitive, and
    // then every entry is kept. The input is not sorted by severity, so the "low" case also shows
    // that the filter does not reorder.
    const struct {
        const char* threshold;
        std::vector<std::string> kept;
    } cases[] = {{"high", {"h"}}, {"medium", {"h", "m"}}, {"low", {"l", "h", "m"}}, {"HIGH", {"l", "h", "m"}}, {"", {"l", "h", "m"}}};
    for (const auto& c : cases) {
        std::vector<std::string> kept;
        for (const auto& e : apply_drift_threshold(all, c.threshold)) kept.push_back(e.summary);
        EXPECT_EQ(kept, c.kept) << c.threshold;
    }
}

TEST_F(DriftCheckTest, StoredReportKeepsEveryEntryWhileTheAnswerIsFiltered) {
    // The plan below asks for react 18.2.0 and for vue, which this file does not list. The leading
    // "^" is dropped in the summary, which names 17.0.2.
    write_file(repo_ / "package.json", R"({"dependencies":{"react":"^17.0.2"}})");
    exec(R"(UPDATE project SET drift_threshold = 'high', tech_stack = '{"frontend":{"choice":"react","version":"18.2.0"},)"
         R"("backend":{"choice":"vue","version":"3.0.0"}}' WHERE id = 'P';)");
    // Each source runs the same check on the same plan, so the answers must agree and only the
    // stored source differs.
    for (const auto source : {DriftSource::User, DriftSource::Agent, DriftSource::Schedule}) {
        auto checked = run_drift_check_blocking(db_, pool_, "P", source);
        ASSERT_TRUE(checked) << checked.error();
        ASSERT_TRUE(checked->id);
        // The answer carries neither a trigger kind nor an acknowledgement, although the stored
        // row has "full_scan" and 0.
        EXPECT_FALSE(checked->trigger_kind || checked->acknowledged);
        ASSERT_EQ(checked->entries.size(), 1u);
        EXPECT_EQ(checked->entries[0].summary, "react: spec says 18.2.0 but package.json has 17.0.2");
        EXPECT_EQ(checked->entries[0].severity, DriftSeverity::High);
        EXPECT_FALSE(checked->coverage.baseline_present);
        ASSERT_FALSE(checked->diagnostics.empty());
        // No baseline was set, so the note about it is expected as the last diagnostic.
        EXPECT_EQ(checked->diagnostics.back(), (DriftDiagnostic{"engine", std::string(kNoBaselineNote), std::nullopt}));
    }
    // Each row holds two entries while each answer had one: the threshold "high" filters what is
    // returned, not what is stored. Ordering by rowid gives the order of the loop.
    EXPECT_EQ(rows("SELECT source, trigger_kind, acknowledged, json_array_length(entries) FROM drift_report "
                   "ORDER BY rowid"),
              (std::vector<std::string>{"user|full_scan|0|2", "agent|full_scan|0|2", "schedule|full_scan|0|2"}));
}

TEST_F(DriftCheckTest, PoisonedLockFailsTheCheck) {
    // This has to come after SetUp, which needs a working lock to insert the projects.
    kestrune::testing::poison_db_lock(*db_);
    auto checked = run_drift_check_blocking(db_, pool_, "P", DriftSource::User);
    ASSERT_FALSE(checked);
    // The poisoned lock comes back as an ordinary error with the cause in its text, and not as an
    // exception.
    EXPECT_EQ(checked.error().to_string(), "db lock poisoned: poisoned lock: another task failed inside");
}

}  // namespace kestrune::services::drift::check_test
