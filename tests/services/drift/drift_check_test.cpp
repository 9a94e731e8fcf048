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
#include "services/monitor/fs_walk.hpp"
#include "services/monitor/ignore_set.hpp"
#include "support/main_db.hpp"
#include "support/query_rows.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::drift::check_test {

namespace fs = std::filesystem;

void write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

DriftEntry with_severity(DriftSeverity severity, std::string summary) {
    return DriftEntry{DriftKind::TechStack, severity, std::move(summary), {}, std::nullopt};
}

class DriftCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(repo_);
        exec("INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', ''), ('Q', 'Q', '');"
             "INSERT INTO repo_connection (id, project_id, path) VALUES ('r1', 'P', '" + repo_.string() + "');");
    }
    void exec(const std::string& sql) {
        auto held = db::db_lock_guard(*db_, "test::exec");
        ASSERT_TRUE(held.guard->execute_batch(sql)) << sql;
    }
    std::vector<std::string> rows(const std::string& sql) {
        auto held = db::db_lock_guard(*db_, "test::rows");
        return kestrune::testing::query_rows(*held.guard, sql);
    }
    Result<DriftInputs> inputs(const std::string& project_id) {
        auto held = db::db_lock_guard(*db_, "test::inputs");
        return collect_drift_inputs(*held.guard, project_id);
    }
    // The walked paths in byte order, as the scan takes them.
    std::pair<monitor::FsSnapshot, std::vector<std::string>> walk() {
        monitor::FsSnapshot walked = walk_repo_files(repo_);
        std::vector<std::string> paths;
        for (const auto& [path, entry] : walked) paths.push_back(path);
        std::sort(paths.begin(), paths.end());
        return {std::move(walked), std::move(paths)};
    }

    kestrune::testing::TempFolder folder_{"drift-check"};
    fs::path repo_ = folder_ / "repo";
    std::shared_ptr<db::DbMutex> db_ = kestrune::testing::shared_migrated_main_db();
    core::BlockingPool pool_{2};
};

TEST_F(DriftCheckTest, FailuresBeforeTheInsertStoreNothing) {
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
    for (const auto& c : cases) {
        exec(c.setup);
        auto checked = run_drift_check_blocking(db_, pool_, c.project, DriftSource::User);
        ASSERT_FALSE(checked) << c.message;
        EXPECT_EQ(checked.error().kind(), c.kind) << c.message;
        EXPECT_EQ(checked.error().to_string(), c.message);
    }
    EXPECT_EQ(rows("SELECT count(*) FROM drift_report"), (std::vector<std::string>{"0"}));
}

TEST_F(DriftCheckTest, InputsTakeTheFirstActivePhaseAndTheDecisionsInTheirJsonForm) {
    exec("INSERT INTO phase (id, project_id, name, phase_order, status, path_globs) VALUES "
         "('a', 'P', 'Done', 1, 'complete', '[\"x/**\"]'), ('b', 'P', 'Build', 2, 'active', '[\"src/**\"]'),"
         "('c', 'P', 'Later', 3, 'active', '[\"y/**\"]'), ('d', 'P', 'First', 0, 'pending', '[]');"
         "INSERT INTO decision_log (id, project_id, decision, made_by, forbids, created_at) VALUES "
         "('d2', 'P', 'No ORM', 'user', '[\"diesel\"]', '2026-01-02T00:00:00.000Z'),"
         "('d1', 'P', 'SQLite', 'agent', '[\"mysql\"]', '2026-01-01T00:00:00.000Z');"
         "UPDATE project SET tech_stack = '{\"a\":1,\"a\":2}' WHERE id = 'P';");
    auto read = inputs("P");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->active_phase, (ActivePhase{"Build", "[\"src/**\"]"}));
    EXPECT_EQ(read->repo_root, repo_);
    EXPECT_EQ(read->tech_stack.dump(), R"({"a":2})");
    EXPECT_EQ(read->baseline, std::nullopt);
    ASSERT_EQ(read->decisions.size(), 2u);
    EXPECT_EQ(read->decisions[0]["id"], "d1");
    EXPECT_EQ(read->decisions[0]["forbids"], "[\"mysql\"]");
    EXPECT_TRUE(read->decisions[0]["task_id"].is_null());
    EXPECT_EQ(read->decisions[1]["decision"], "No ORM");
}

TEST_F(DriftCheckTest, TheProgramsOwnExportsAndAgentsArtefactsAreNotLookedAt) {
    // The plan's markdown export restates a constraint's text, which would match its own pattern.
    write_file(repo_ / ".kestrune/project.md", "## Constraints\n\n- No unsafe\n");
    write_file(repo_ / ".claude/tasks/t.md", "unsafe");
    write_file(repo_ / ".claude/CLAUDE.md", "unsafe");
    write_file(repo_ / "src/a.rs", "unsafe");
    EXPECT_EQ(walk().second, (std::vector<std::string>{".claude/CLAUDE.md", "src/a.rs"}));
}

TEST_F(DriftCheckTest, TextFilesAreSmallUtf8FilesWithoutASkippedExtensionAsWritten) {
    write_file(repo_ / "exact.txt", std::string(kMaxTextFileBytes, 'a'));
    write_file(repo_ / "over.txt", std::string(kMaxTextFileBytes + 1, 'a'));
    write_file(repo_ / "image.PNG", "text after all");
    write_file(repo_ / "binary.PNG", "\xff\xfe\x00");
    write_file(repo_ / "image.png", "skipped");
    write_file(repo_ / "Cargo.lock", "skipped");
    write_file(repo_ / ".lock", "no extension");
    write_file(repo_ / "Makefile", "all:");
    auto files = RepoFiles::open(repo_);
    ASSERT_TRUE(files);
    const auto [walked, paths] = walk();
    std::vector<std::string> taken;
    for (const auto& [path, text] : read_text_files(*files, paths)) taken.push_back(path + ":" + std::to_string(text.size()));
    EXPECT_EQ(taken, (std::vector<std::string>{".lock:12", "Makefile:4", "exact.txt:512000", "image.PNG:14"}));
}

TEST_F(DriftCheckTest, AtMostAThousandTextFilesAndOnlyTakenOnesCount) {
    for (int i = 0; i < 1005; ++i) write_file(repo_ / fmt::format("f{:04}.txt", i), "x");
    write_file(repo_ / "a-not-utf8.txt", "\xc3");
    auto files = RepoFiles::open(repo_);
    ASSERT_TRUE(files);
    const auto [walked, paths] = walk();
    const auto taken = read_text_files(*files, paths);
    ASSERT_EQ(taken.size(), kMaxTextFiles);
    EXPECT_EQ(taken.front().first, "f0000.txt");
    EXPECT_EQ(taken.back().first, "f0999.txt");
}

TEST_F(DriftCheckTest, ChangedFilesAreSortedAndNeverDeletedOnes) {
    write_file(repo_ / "b.txt", "b");
    write_file(repo_ / "a.txt", "a");
    auto captured = capture_drift_baseline(repo_);
    ASSERT_TRUE(captured);
    BaselineMap baseline;
    for (auto& entry : *captured) baseline.emplace(entry.relative_path, entry);
    baseline.emplace("deleted.txt", BaselineEntry{"deleted.txt", 1, 1, "h"});
    write_file(repo_ / "c/new.txt", "new");
    write_file(repo_ / "b.txt", "bigger");
    auto files = RepoFiles::open(repo_);
    ASSERT_TRUE(files);
    const auto [walked, paths] = walk();
    EXPECT_EQ(changed_files(*files, walked, paths, baseline), (std::vector<std::string>{"b.txt", "c/new.txt"}));
}

TEST_F(DriftCheckTest, ThresholdKeepsEntriesAtOrAboveItInOrder) {
    const std::vector<DriftEntry> all = {with_severity(DriftSeverity::Low, "l"), with_severity(DriftSeverity::High, "h"),
                                         with_severity(DriftSeverity::Medium, "m")};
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
    write_file(repo_ / "package.json", R"({"dependencies":{"react":"^17.0.2"}})");
    exec(R"(UPDATE project SET drift_threshold = 'high', tech_stack = '{"frontend":{"choice":"react","version":"18.2.0"},)"
         R"("backend":{"choice":"vue","version":"3.0.0"}}' WHERE id = 'P';)");
    for (const auto source : {DriftSource::User, DriftSource::Agent, DriftSource::Schedule}) {
        auto checked = run_drift_check_blocking(db_, pool_, "P", source);
        ASSERT_TRUE(checked) << checked.error();
        ASSERT_TRUE(checked->id);
        EXPECT_FALSE(checked->trigger_kind || checked->acknowledged);
        ASSERT_EQ(checked->entries.size(), 1u);
        EXPECT_EQ(checked->entries[0].summary, "react: spec says 18.2.0 but package.json has 17.0.2");
        EXPECT_EQ(checked->entries[0].severity, DriftSeverity::High);
        EXPECT_FALSE(checked->coverage.baseline_present);
        ASSERT_FALSE(checked->diagnostics.empty());
        EXPECT_EQ(checked->diagnostics.back(), (DriftDiagnostic{"engine", std::string(kNoBaselineNote), std::nullopt}));
    }
    EXPECT_EQ(rows("SELECT source, trigger_kind, acknowledged, json_array_length(entries) FROM drift_report "
                   "ORDER BY rowid"),
              (std::vector<std::string>{"user|full_scan|0|2", "agent|full_scan|0|2", "schedule|full_scan|0|2"}));
}

TEST_F(DriftCheckTest, PoisonedLockFailsTheCheck) {
    kestrune::testing::poison_db_lock(*db_);
    auto checked = run_drift_check_blocking(db_, pool_, "P", DriftSource::User);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().to_string(), "db lock poisoned: poisoned lock: another task failed inside");
}

}  // namespace kestrune::services::drift::check_test
