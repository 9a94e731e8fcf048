// The tree rescan against real folders and a real database: what the watcher lost (files created,
// changed, deleted; a folder moved out, deleted or renamed) is recorded exactly once as
// "manual_sync" changes of one batch, a second rescan finds nothing, live deletions stored first
// leave a folder's request nothing to add, and a git project's activation brings its snapshot to
// the folder without recording anything. Chunking is checked on chunk sizes, not on time.
#include "services/reconcile/tree_rescan.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "db/lock_guard.hpp"
#include "integrations/agent_file_writer.hpp"
#include "services/changes/change_consumer.hpp"
#include "services/changes/change_runs.hpp"
#include "services/changes/provenance_rules.hpp"
#include "services/reconcile/reconcile.hpp"
#include "support/git_repo.hpp"
#include "support/main_db.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::reconcile {
namespace {

namespace fs = std::filesystem;

class TreeRescanTest : public ::testing::Test {
protected:
    void SetUp() override { exec("INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', 'g');"); }

    void exec(const std::string& sql) {
        auto held = db::db_lock_guard(*db_, "test::exec");
        ASSERT_TRUE(held.guard->execute_batch(sql));
    }
    std::string text(const std::string& sql) {
        auto held = db::db_lock_guard(*db_, "test::text");
        auto value = held.guard->query_value(sql);
        if (!value || !*value) return "";
        if (const auto* s = std::get_if<std::string>(&**value)) return *s;
        if (const auto* i = std::get_if<std::int64_t>(&**value)) return std::to_string(*i);
        return "";  // NULL: an empty group
    }
    // "path:type" of every change row, in path order.
    std::string rows() {
        return text("SELECT group_concat(file_path || ':' || change_type, ',') FROM "
                    "(SELECT file_path, change_type FROM change_event ORDER BY file_path, change_type)");
    }
    std::string snapshot_paths() {
        return text("SELECT group_concat(relative_path, ',') FROM "
                    "(SELECT relative_path FROM fs_snapshot WHERE project_id = 'P' ORDER BY relative_path)");
    }
    static void write(const fs::path& file, const std::string& content) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
    }

    // Runs a rescan; counts the calls of `on_walk_start`.
    Result<RescanOutcome> rescan(const fs::path& root, std::vector<std::string> scopes,
                                 const TreeChunkLimits& limits = {}) {
        auto request = std::make_shared<monitor::RescanRequest>();
        request->root = root;
        request->scopes = std::move(scopes);
        request->on_walk_start = [this] { ++walk_starts_; };
        return rescan_tree(*db_, "P", *request, {}, limits);
    }

    kestrune::testing::TempFolder folder_{"tree-rescan"};
    fs::path root_ = folder_.path() / "project";
    std::shared_ptr<db::DbMutex> db_ = kestrune::testing::shared_migrated_main_db();
    int walk_starts_ = 0;
};

struct LostEventsCase {
    const char* name;
    std::function<void(const fs::path& root, const fs::path& outside)> meanwhile;
    std::vector<std::string> scopes;
    const char* rows;
};

TEST_F(TreeRescanTest, WhatTheWatcherLostIsRecordedOnceAndASecondRescanFindsNothing) {
    const std::vector<LostEventsCase> cases = {
        {"files created, changed and deleted while events were lost",
         [](const fs::path& root, const fs::path&) {
             write(root / "a.txt", "changed");
             fs::remove(root / "b.txt");
             write(root / "c.txt", "new");
             write(root / "dir/new.txt", "new");
         },
         {},
         "a.txt:file_modify,b.txt:file_delete,c.txt:file_add,dir/new.txt:file_add"},
        {"folder moved out of the tree: a delete per file it held, none for the folder",
         [](const fs::path& root, const fs::path& outside) { fs::rename(root / "dir", outside / "dir"); },
         {"dir"},
         "dir/sub/y.txt:file_delete,dir/x.txt:file_delete"},
        {"folder renamed within the tree: each file a rename to its new name",
         [](const fs::path& root, const fs::path&) { fs::rename(root / "dir", root / "moved"); },
         {"dir", "moved"},
         "moved/sub/y.txt:file_rename,moved/x.txt:file_rename"},
        {"folder deleted, named several ways; a folder of a similar name is not its part",
         [](const fs::path& root, const fs::path&) {
             fs::remove_all(root / "dir");
             fs::remove_all(root / "dir-old");
         },
         {"./dir/", "dir/sub", "dir"},
         "dir/sub/y.txt:file_delete,dir/x.txt:file_delete"},
        {"a scoped rescan leaves the rest of the tree to its own events",
         [](const fs::path& root, const fs::path&) {
             write(root / "a.txt", "changed");
             fs::remove_all(root / "dir/sub");
         },
         {"dir/sub"},
         "dir/sub/y.txt:file_delete"},
        {"a folder the ignore policy now excludes is not reported deleted",
         [](const fs::path& root, const fs::path&) { write(root / ".gitignore", "dir/\n"); },
         {},
         ".gitignore:file_add"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder_.path() / "outside");
        fs::remove_all(root_);
        exec("DELETE FROM change_event; DELETE FROM fs_snapshot; DELETE FROM reconcile_state;");
        fs::create_directories(folder_.path() / "outside");
        write(root_ / "a.txt", "a");
        write(root_ / "b.txt", "b");
        write(root_ / "dir/x.txt", "x");
        write(root_ / "dir/sub/y.txt", "y");
        write(root_ / "dir-old/z.txt", "z");
        ASSERT_EQ(reconcile_project_once(db_, "P", root_)->source, ReconcileSource::Seed);

        c.meanwhile(root_, folder_.path() / "outside");
        walk_starts_ = 0;
        auto first = rescan(root_, c.scopes);
        ASSERT_TRUE(first) << first.error().to_string();
        EXPECT_EQ(rows(), c.rows);
        EXPECT_EQ(walk_starts_, 1);
        EXPECT_EQ(text("SELECT count(DISTINCT sync_batch_id) || '/' || count(DISTINCT source) || '/' || min(source) "
                       "FROM change_event"),
                  "1/1/manual_sync");
        EXPECT_EQ(text("SELECT sync_batch_id FROM change_event LIMIT 1"), first->batch_id.value_or("-"));
        EXPECT_EQ(first->stored, first->differences);

        auto second = rescan(root_, c.scopes);
        ASSERT_TRUE(second);
        EXPECT_EQ(second->stored, 0u);
        EXPECT_FALSE(second->batch_id);
        EXPECT_EQ(rows(), c.rows);
    }
}

// Events lost while the program wrote its own files (an agent file added, one rewritten, one
// deleted) and the developer added one: the rescan records the developer's file only, and the
// snapshot takes the program's, so a second rescan finds nothing.
TEST_F(TreeRescanTest, TheProgramsOwnWritesFoundByARescanAreNoChanges) {
    write(root_ / "a.txt", "a");
    write(root_ / "b.txt", "b");
    ASSERT_EQ(reconcile_project_once(db_, "P", root_)->source, ReconcileSource::Seed);
    ASSERT_TRUE(integrations::write_file_atomic(root_, ".mcp.json", "{}\n"));
    ASSERT_TRUE(integrations::write_file_atomic(root_, "a.txt", "by the program"));
    ASSERT_TRUE(integrations::remove_file_inside_root(root_, "b.txt"));
    write(root_ / "c.txt", "the developer's");
    auto first = rescan(root_, {});
    ASSERT_TRUE(first) << first.error().to_string();
    EXPECT_EQ(rows(), "c.txt:file_add");
    auto second = rescan(root_, {});
    ASSERT_TRUE(second) << second.error().to_string();
    EXPECT_EQ(second->stored, 0u);
    EXPECT_EQ(rows(), "c.txt:file_add");
}

// `rm -rf dir`: inotify reports every file's deletion before the folder's. The live deletions move
// the snapshot as they are stored, so the folder's request that follows has nothing left to record.
TEST_F(TreeRescanTest, LiveDeletionsStoredBeforeAFolderRequestAreNotRecordedAgain) {
    write(root_ / "dir/x.txt", "x");
    write(root_ / "dir/sub/y.txt", "y");
    ASSERT_EQ(reconcile_project_once(db_, "P", root_)->source, ReconcileSource::Seed);
    fs::remove_all(root_ / "dir");
    changes::StampingCache cache;
    for (const std::string path : {"dir/sub/y.txt", "dir/x.txt"}) {
        monitor::WatchedChange gone;
        gone.project_id = "P";
        gone.source = std::string(monitor::kSourceFileWatch);
        gone.change_type = monitor::ChangeType::FileDelete;
        gone.file_path = path;
        gone.abs_path = root_ / path;
        ASSERT_TRUE(changes::store_change_run(*db_, {gone}, cache).front());
    }
    auto served = rescan(root_, {"dir", "dir/sub"});
    ASSERT_TRUE(served);
    EXPECT_EQ(served->stored, 0u);
    EXPECT_EQ(rows(), "dir/sub/y.txt:file_delete,dir/x.txt:file_delete");
    EXPECT_EQ(text("SELECT group_concat(DISTINCT source) FROM change_event"), "file_watch");
}

// A busy machine's watcher can lose the event of an agent's write; the rescan that finds the
// change instead must still give it the content id and verdict a live change would get, or the
// agent's reported write credits nothing and the change is nobody's.
TEST_F(TreeRescanTest, AnAgentsReportedWriteFoundByARescanIsTheAgents) {
    write(root_ / "agent.txt", "before");
    write(root_ / "human.txt", "before");
    ASSERT_EQ(reconcile_project_once(db_, "P", root_)->source, ReconcileSource::Seed);
    write(root_ / "agent.txt", "written by the agent");
    write(root_ / "human.txt", "edited by hand");
    const auto blob = changes::hash_file_blob_id(root_ / "agent.txt");
    ASSERT_TRUE(blob);
    exec("INSERT INTO write_ledger (id, project_id, session_id, tool, path, kind, ts, blob_oid) VALUES "
         "('w1', 'P', 'S', 'Write', 'agent.txt', 'file', '2026-03-01T10:00:00.000Z', '" + *blob + "');");

    auto served = rescan(root_, {});
    ASSERT_TRUE(served) << served.error().to_string();
    EXPECT_EQ(text("SELECT provenance_class || '/' || ifnull(provenance_ref, '-') || '/' || (blob_oid = '" + *blob +
                   "') FROM change_event WHERE file_path = 'agent.txt'"),
              "agent/w1/1");
    EXPECT_EQ(text("SELECT provenance_class || '/' || (blob_oid IS NOT NULL) FROM change_event "
                   "WHERE file_path = 'human.txt'"),
              "human_unknown/1");
}

// The walk never lists links, but a live change of a link leaves a snapshot row for it.
TEST_F(TreeRescanTest, ALinkChangedLiveIsNotReportedDeleted) {
    write(root_ / "target.txt", "t");
    ASSERT_EQ(reconcile_project_once(db_, "P", root_)->source, ReconcileSource::Seed);
    fs::create_symlink("target.txt", root_ / "link.txt");
    monitor::WatchedChange added;
    added.project_id = "P";
    added.source = std::string(monitor::kSourceFileWatch);
    added.change_type = monitor::ChangeType::FileAdd;
    added.file_path = "link.txt";
    added.abs_path = root_ / "link.txt";
    changes::StampingCache cache;
    ASSERT_TRUE(changes::store_change_run(*db_, {added}, cache).front());
    ASSERT_EQ(snapshot_paths(), "link.txt,target.txt");

    ASSERT_TRUE(rescan(root_, {}));
    EXPECT_EQ(rows(), "link.txt:file_add");
    fs::remove(root_ / "link.txt");
    ASSERT_TRUE(rescan(root_, {}));
    EXPECT_EQ(rows(), "link.txt:file_add,link.txt:file_delete");
}

TEST_F(TreeRescanTest, ARequestNamingNothingInsideTheTreeWalksNothing) {
    write(root_ / "a.txt", "a");
    ASSERT_EQ(reconcile_project_once(db_, "P", root_)->source, ReconcileSource::Seed);
    fs::remove(root_ / "a.txt");
    auto served = rescan(root_, {"../elsewhere", "/etc", "a/../.."});
    ASSERT_TRUE(served);
    EXPECT_EQ(walk_starts_, 0);
    EXPECT_EQ(rows(), "");

    // A root that cannot be listed would read as "every file deleted": it is an error instead.
    EXPECT_FALSE(rescan(folder_.path() / "missing", {}));
    EXPECT_EQ(rows(), "");
}

TEST_F(TreeRescanTest, GitProjectActivationSeedsTheSnapshotSilentlyThenRescansAndActivationsRecordTheEdits) {
    kestrune::testing::GitRepo repo(root_);
    repo.write("src/a.c", "1");
    repo.write("b.md", "b");
    repo.commit_all("first");
    repo.write("dirty.txt", "edited while nobody watched");
    exec("INSERT INTO repo_connection (id, project_id, path) VALUES ('r', 'P', '" + root_.string() + "');");

    ASSERT_EQ(reconcile_project_once(db_, "P", root_)->source, ReconcileSource::Seed);
    EXPECT_EQ(snapshot_paths(), "b.md,dirty.txt,src/a.c");
    EXPECT_EQ(rows(), "");

    repo.write("src/a.c", "22");
    repo.remove("b.md");
    repo.write("new.txt", "n");
    auto served = rescan(root_, {});
    ASSERT_TRUE(served);
    EXPECT_EQ(rows(), "b.md:file_delete,new.txt:file_add,src/a.c:file_modify");
    EXPECT_EQ(snapshot_paths(), "dirty.txt,new.txt,src/a.c");

    // A later activation records the edits made while nobody watched, uncommitted as they are.
    repo.write("offline.txt", "o");
    ASSERT_EQ(reconcile_project_once(db_, "P", root_)->source, ReconcileSource::FsSnapshot);
    EXPECT_EQ(snapshot_paths(), "dirty.txt,new.txt,offline.txt,src/a.c");
    EXPECT_EQ(rows(), "b.md:file_delete,new.txt:file_add,offline.txt:file_add,src/a.c:file_modify");
}

TEST_F(TreeRescanTest, EveryHoldHandlesAtMostOneChunk) {
    for (int i = 0; i < 5; ++i) write(root_ / ("seed" + std::to_string(i)), "s");
    const auto ignore = monitor::build_ignore_set(root_);
    const TreeChunkLimits small{2, 2, 3};
    auto seeded = refresh_snapshot(*db_, "test::seed", "P", root_, ignore, small);
    ASSERT_TRUE(seeded);
    EXPECT_EQ(seeded->differences, 5u);
    EXPECT_EQ(seeded->chunks.chunks, 3u);
    EXPECT_EQ(seeded->chunks.largest_chunk, 2u);
    EXPECT_EQ(snapshot_paths(), "seed0,seed1,seed2,seed3,seed4");
    EXPECT_EQ(rows(), "");

    for (int i = 0; i < 7; ++i) write(root_ / ("new" + std::to_string(i)), "n");
    fs::remove(root_ / "seed0");
    auto served = rescan(root_, {}, small);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->stored, 8u);
    EXPECT_EQ(served->chunks.chunks, 3u);
    EXPECT_EQ(served->chunks.largest_chunk, 3u);
    EXPECT_EQ(text("SELECT count(*) || '/' || count(DISTINCT sync_batch_id) FROM change_event"), "8/1");
    // Reading the stored rows two at a time misses none: nothing is left to record.
    EXPECT_EQ(rescan(root_, {}, small)->stored, 0u);
    EXPECT_EQ(served->recorded.size(), 8u);
    EXPECT_FALSE(served->recorded.at("seed0").has_value());
    EXPECT_EQ(served->recorded.at("new3").value_or(monitor::FileStat{}).size, 1u);
}

}  // namespace
}  // namespace kestrune::services::reconcile
