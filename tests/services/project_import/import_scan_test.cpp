// The scan as the import runs it, with a stand-in scanner: what the scanner is given, and the
// answers when the connection, the folder or the scanner fails (nothing written in each case).
#include <filesystem>
#include <stdexcept>

#include <gtest/gtest.h>

#include "core/blocking_pool.hpp"
#include "import_db.hpp"
#include "services/project_import/import_scan.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::project_import {
namespace {

using import_db::item;
namespace fs = std::filesystem;

class ImportStartScanTest : public ::testing::Test {
protected:
    // Runs the scan for P unless told otherwise; Q exists but has no connected folder.
    Result<StartedScan> scan_with(const ProjectScanner& scanner, const std::string& project = "P") {
        return start_scan(store_.db(), &pool_, project, scanner);
    }
    // Ids of items and gaps in one list, so a single comparison shows whether a scan wrote or
    // removed either kind.
    std::vector<std::string> material() {
        return store_.rows("SELECT id FROM ingestion_item UNION ALL SELECT id FROM ingestion_gap");
    }

    // Must be declared before store_, whose initializer reads the folder's path; members are
    // initialized in the order of declaration.
    kestrune::testing::TempFolder folder_{"import-scan"};
    import_db::ImportDb store_{folder_.path().string()};
    core::BlockingPool pool_{2};
};

TEST_F(ImportStartScanTest, ScansTheConnectedFolderWithTheArtifactPathsAndRecordsTheResult) {
    // Inside the raw string, "vendor\\bin" is the JSON escape for one backslash. Normalising turns
    // it into "vendor/bin" and "./generated/" into "generated/", with the trailing slash kept.
    store_.exec(R"(UPDATE project SET agent_artifact_paths = '["./generated/", "vendor\\bin"]' WHERE id = 'P';)");
    fs::path seen_root;
    std::vector<std::string> seen_patterns;
    const ProjectScanner scanner = [&](const fs::path& root, std::span<const std::string> patterns) {
        seen_root = root;
        // Copied because the span does not own its strings, and the checks run after start_scan
        // has returned.
        seen_patterns.assign(patterns.begin(), patterns.end());
        scan::ProjectScan scan;
        scan.items = {item("doc", "README.md", "README.md", R"({"preview":"x"})")};
        scan.gaps = {{"spec", "No spec", "[]"}, {"schema", "No schema", "[]"}};
        return Result<scan::ProjectScan>(std::move(scan));
    };
    auto first = scan_with(scanner);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(seen_root, folder_.path());
    // The built-in artefact paths, then the project's own, normalised.
    ASSERT_GE(seen_patterns.size(), 3u);
    EXPECT_EQ(seen_patterns[seen_patterns.size() - 2], "generated/");
    EXPECT_EQ(seen_patterns.back(), "vendor/bin");
    EXPECT_EQ(first->items_count, 1u);
    EXPECT_EQ(first->gaps_count, 2u);
    EXPECT_FALSE(first->is_rescan);

    // Without context nodes a second scan is a first scan again and replaces the pending items.
    auto second = scan_with(scanner);
    ASSERT_TRUE(second) << second.error();
    EXPECT_FALSE(second->is_rescan);
    EXPECT_NE(second->scan_id, first->scan_id);
    // Only the second scan id is left, so the items of the first scan were replaced, not added to.
    // The gaps likewise stay at 2 instead of growing to 4.
    EXPECT_EQ(store_.rows("SELECT DISTINCT scan_id FROM ingestion_item"), std::vector<std::string>{second->scan_id});
    EXPECT_EQ(store_.rows("SELECT COUNT(*) FROM ingestion_gap"), std::vector<std::string>{"2"});

    // Any context node, even one made by hand, makes the next scan a rescan.
    store_.exec("INSERT INTO context_node (id, project_id, name, type, scope_level, content) "
                "VALUES ('n', 'P', 'Hand-made', 'rule', 'project', 'x');");
    auto third = scan_with(scanner);
    ASSERT_TRUE(third) << third.error();
    EXPECT_TRUE(third->is_rescan);
}

TEST_F(ImportStartScanTest, FailuresAnswerTheirErrorAndWriteNothing) {
    // An earlier gap is stored first, so a failing scan that cleared the old material before
    // giving up would show as well as one that wrote something new.
    store_.exec("INSERT INTO ingestion_gap (id, project_id, scan_id, category, description) "
                "VALUES ('g0', 'P', 's0', 'doc', 'earlier');");
    // Used where the failure has to come from outside the scanner: a missing connection, a missing
    // pool or a missing folder.
    const ProjectScanner succeeds = [](const fs::path&, std::span<const std::string>) {
        return Result<scan::ProjectScan>(scan::ProjectScan{{item("doc", "a.md", "A", "{}")}, {}});
    };
    const ProjectScanner fails = [](const fs::path&, std::span<const std::string>) -> Result<scan::ProjectScan> {
        return fail(AppError::other("the walk broke"));
    };
    const ProjectScanner throws = [](const fs::path&, std::span<const std::string>) -> Result<scan::ProjectScan> {
        throw std::runtime_error("out of luck");
    };

    auto no_connection = scan_with(succeeds, "Q");
    ASSERT_FALSE(no_connection);
    EXPECT_EQ(no_connection.error().kind(), AppError::Kind::NotFound);
    EXPECT_EQ(no_connection.error().to_string(), "no repo_connection for project: Q");

    // An error returned by the scanner keeps its text behind the prefix "scan failed: ".
    auto failed = scan_with(fails);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), AppError::Kind::Internal);
    EXPECT_EQ(failed.error().to_string(), "scan failed: the walk broke");

    // An exception from the scanner does not reach the caller; it comes back as an error with its
    // own prefix, which tells it apart from a returned one.
    auto panicked = scan_with(throws);
    ASSERT_FALSE(panicked);
    EXPECT_EQ(panicked.error().kind(), AppError::Kind::Internal);
    EXPECT_EQ(panicked.error().to_string(), "scan task panicked: out of luck");

    auto no_pool = start_scan(store_.db(), nullptr, "P", succeeds);
    ASSERT_FALSE(no_pool);
    EXPECT_EQ(no_pool.error().kind(), AppError::Kind::Unavailable);

    const std::string root = folder_.path().string();
    // Comes after the other failures, because those need the folder to exist. The path is a
    // directory no more, so the answer is Invalid although the scanner would succeed.
    fs::remove_all(folder_.path());
    auto gone = scan_with(succeeds);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().kind(), AppError::Kind::Invalid);
    EXPECT_EQ(gone.error().to_string(), "repo path does not exist or is not a directory: " + root);

    // Checked once after all the failures: the earlier gap is still the only material, and the
    // connection is idle with no scan time.
    EXPECT_EQ(material(), std::vector<std::string>{"g0"});
    EXPECT_EQ(store_.rows("SELECT scan_status, last_scanned_at IS NULL FROM repo_connection"),
              std::vector<std::string>{"idle|1"});
}

// The walk runs without the lock: what a deletion, a rollback or a new connection changed
// meanwhile is answered, and the scan writes nothing for a project or folder that is gone.
TEST_F(ImportStartScanTest, AProjectOrFolderChangedDuringTheWalkIsAnsweredAndNothingIsWritten) {
    const std::string root = folder_.path().string();
    struct Case {
        const char* name;
        std::string change;
        AppError::Kind kind;
        std::string message;
    };
    // Both the id and the path of the connection are compared. The replaced one has the same path
    // but id c2 instead of c1; the moved one keeps c1 but has another path. Either is a Conflict,
    // while a connection that no longer exists is NotFound.
    const std::vector<Case> cases = {
        {"project deleted", "DELETE FROM project WHERE id = 'P';", AppError::Kind::NotFound,
         "project P or its repo_connection was removed while its scan ran"},
        {"connection removed", "DELETE FROM repo_connection WHERE project_id = 'P';", AppError::Kind::NotFound,
         "project P or its repo_connection was removed while its scan ran"},
        {"connection replaced",
         "DELETE FROM repo_connection WHERE project_id = 'P';"
         "INSERT INTO repo_connection (id, project_id, path) VALUES ('c2', 'P', '" + root + "');",
         AppError::Kind::Conflict, "project P was connected to another folder while its scan ran; scan again"},
        {"folder moved", "UPDATE repo_connection SET path = '/elsewhere' WHERE id = 'c1';", AppError::Kind::Conflict,
         "project P was connected to another folder while its scan ran; scan again"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        // Each case changes or deletes the rows it starts from, so each gets a new store; the
        // folder on disk is shared and stays as it is.
        import_db::ImportDb store{root};
        const ProjectScanner changes_meanwhile = [&](const fs::path&, std::span<const std::string>) {
            // exec takes the database lock itself, so this would not get through if start_scan
            // held the lock during the walk.
            store.exec(each.change);
            // The scan itself succeeds with one item and one gap, so the zeros below come from the
            // refusal and not from an empty result.
            return Result<scan::ProjectScan>(scan::ProjectScan{{item("doc", "a.md", "A", "{}")}, {{"spec", "No spec", "[]"}}});
        };
        auto answered = start_scan(store.db(), &pool_, "P", changes_meanwhile);
        ASSERT_FALSE(answered);
        EXPECT_EQ(answered.error().kind(), each.kind);
        EXPECT_EQ(answered.error().to_string(), each.message);
        // UNION ALL keeps both counts; a plain UNION would merge the two equal zeros into one row.
        EXPECT_EQ(store.rows("SELECT COUNT(*) FROM ingestion_item UNION ALL SELECT COUNT(*) FROM ingestion_gap"),
                  (std::vector<std::string>{"0", "0"}));
        // Counts the connections with a scan time, since in some cases there is no connection row
        // left to read it from.
        EXPECT_EQ(store.rows("SELECT COUNT(*) FROM repo_connection WHERE last_scanned_at IS NOT NULL"),
                  std::vector<std::string>{"0"});
    }
}

}  // namespace
}  // namespace kestrune::services::project_import
