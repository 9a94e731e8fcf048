// A scan recorded as review material: first scans, rescans against the project's nodes and file
// mappings (matches by path and by title, orphans), what a new scan replaces, and failures that
// leave the earlier material as it was.
#include <gtest/gtest.h>

#include "import_db.hpp"
#include "services/project_import/scan_recording.hpp"

namespace kestrune::services::project_import {
namespace {

using import_db::item;

class ImportRecordingTest : public ::testing::Test {
protected:
    Result<RecordedScan> record(const scan::ProjectScan& scan, const std::string& project = "P") {
        auto held = db::db_lock_guard(*store_.db(), "test::record");
        return record_scan(*held.guard, project, "c1", scan);
    }
    std::vector<std::string> items(const std::string& scan_id) {
        return store_.rows("SELECT category || '|' || source_path || '|' || title || '|' || content || '|' || "
                           "confidence || '|' || status || '|' || change_type || '|' || pass || '|' || scope_level "
                           "FROM ingestion_item WHERE scan_id = '" + scan_id + "' ORDER BY rowid");
    }

    import_db::ImportDb store_{"/w/p"};
};

TEST_F(ImportRecordingTest, FirstScanWritesNewPendingItemsAndGapsAndMarksTheConnection) {
    store_.exec(R"(INSERT INTO ingestion_item (id, project_id, scan_id, pass, category, source_path, title, status)
                   VALUES ('old-pending', 'P', 's0', 1, 'doc', 'a.md', 'A', 'pending'),
                          ('old-accepted', 'P', 's0', 1, 'doc', 'b.md', 'B', 'accepted'),
                          ('other', 'Q', 'sQ', 1, 'doc', 'a.md', 'A', 'pending');
                   INSERT INTO ingestion_gap (id, project_id, scan_id, category, description)
                   VALUES ('g0', 'P', 's0', 'doc', 'old'), ('gQ', 'Q', 'sQ', 'doc', 'other');)");
    scan::ProjectScan scan;
    scan.items = {item("doc", "README.md", "README.md", R"({"preview":"hi"})"),
                  item("structure", "", "Directory Structure", R"({"tree":"a\n"})", 0.5)};
    scan.gaps = {{"spec", "No spec", R"(["SPEC.md"])"}};

    auto recorded = record(scan);
    ASSERT_TRUE(recorded) << recorded.error();
    EXPECT_FALSE(recorded->is_rescan);
    EXPECT_EQ(recorded->scan_id.size(), 32u);
    EXPECT_EQ(items(recorded->scan_id),
              (std::vector<std::string>{R"(doc|README.md|README.md|{"preview":"hi"}|1.0|pending|new|1|project)",
                                        R"(structure||Directory Structure|{"tree":"a\n"}|0.5|pending|new|1|project)"}));
    EXPECT_EQ(store_.rows("SELECT category, description, suggested_sources, selected FROM ingestion_gap "
                          "WHERE project_id = 'P'"),
              std::vector<std::string>{R"(spec|No spec|["SPEC.md"]|0)"});
    // The earlier scan's pending item and gaps went; its reviewed item and other projects' rows stay.
    EXPECT_EQ(store_.rows("SELECT id FROM ingestion_item WHERE scan_id != '" + recorded->scan_id + "' ORDER BY id"),
              (std::vector<std::string>{"old-accepted", "other"}));
    EXPECT_EQ(store_.rows("SELECT id FROM ingestion_gap WHERE project_id = 'Q'"), std::vector<std::string>{"gQ"});
    EXPECT_EQ(store_.rows("SELECT scan_status, last_scanned_at IS NOT NULL FROM repo_connection"),
              std::vector<std::string>{"reviewing|1"});
}

TEST_F(ImportRecordingTest, RescanComparesWithNodesAndReportsOrphanedMappings) {
    store_.exec(R"(INSERT INTO context_node (id, project_id, name, type, scope_level, content, created_at) VALUES
        ('api', 'P', 'API', 'spec', 'project', '{"preview":"api"}', '2026-01-01T00:00:01.000Z'),
        ('readme', 'P', 'Readme', 'spec', 'project', '{"preview":"old"}', '2026-01-01T00:00:02.000Z'),
        ('old', 'P', 'Old notes', 'spec', 'project', 'x', '2026-01-01T00:00:03.000Z'),
        ('multi', 'P', 'Two files', 'spec', 'project', 'x', '2026-01-01T00:00:04.000Z'),
        ('wild', 'P', 'Sources', 'spec', 'project', 'x', '2026-01-01T00:00:05.000Z'),
        ('free', 'P', 'Node.js — web', 'spec', 'project', '{"name":"web"}', '2026-01-01T00:00:06.000Z'),
        ('mapped-title', 'P', 'CI (github) — ci.yml', 'spec', 'project', 'x', '2026-01-01T00:00:07.000Z'),
        ('found-twice', 'P', 'Guide', 'spec', 'project', 'x', '2026-01-01T00:00:08.000Z');
        INSERT INTO file_mapping (project_id, glob_pattern, context_node_id, created_at) VALUES
        ('P', ' docs/api.md ', 'api', '2026-01-01T00:00:01.000Z'),
        ('P', 'README.md', 'readme', '2026-01-01T00:00:02.000Z'),
        ('P', 'docs/old.md', 'old', '2026-01-01T00:00:03.000Z'),
        ('P', 'a/one.md', 'multi', '2026-01-01T00:00:04.000Z'),
        ('P', 'A/One.md', 'multi', '2026-01-01T00:00:05.000Z'),
        ('P', 'b/two.md', 'multi', '2026-01-01T00:00:06.000Z'),
        ('P', 'src/**/*.ts', 'wild', '2026-01-01T00:00:07.000Z'),
        ('P', 'lib/?.rs', 'wild', '2026-01-01T00:00:08.000Z'),
        ('P', 'ci/missing.yml', 'mapped-title', '2026-01-01T00:00:09.000Z'),
        ('P', 'guide/one.md', 'found-twice', '2026-01-01T00:00:10.000Z'),
        ('P', 'guide/two.md', 'found-twice', '2026-01-01T00:00:11.000Z');)");
    scan::ProjectScan scan;
    scan.items = {
        item("doc", "Docs\\API.md", "API.md", R"({"preview":"api"})"),          // path, same content
        item("doc", "readme.md", "README.md", R"({"preview":"new"})"),           // path, other content
        item("tech_stack", "package.json", "Node.js — web", R"({"name":"web"})"),  // title of an unmapped node
        item("ci", ".github/workflows/ci.yml", "CI (github) — ci.yml", "x"),    // title of a mapped node: new
        item("doc", "guide/one.md", "one", "y"),                                 // one of two paths: no orphan
        item("doc", "notes.md", "Readme", "z"),                                  // mapped node's name: new
    };
    auto recorded = record(scan);
    ASSERT_TRUE(recorded) << recorded.error();
    EXPECT_TRUE(recorded->is_rescan);
    EXPECT_EQ(store_.rows("SELECT source_path || '|' || change_type FROM ingestion_item WHERE category != 'orphaned' "
                          "ORDER BY rowid"),
              (std::vector<std::string>{"Docs\\API.md|unchanged", "readme.md|updated", "package.json|unchanged",
                                        ".github/workflows/ci.yml|new", "guide/one.md|updated", "notes.md|new"}));
    // One orphan per distinct literal path of a node nothing matched; wildcards never.
    EXPECT_EQ(store_.rows("SELECT source_path || '|' || title || '|' || content || '|' || confidence || '|' || "
                          "change_type || '|' || status || '|' || scope_level || '|' || scope_name "
                          "FROM ingestion_item WHERE category = 'orphaned' ORDER BY source_path"),
              (std::vector<std::string>{"A/One.md|Two files||1.0|orphaned|pending|project|",
                                        "b/two.md|Two files||1.0|orphaned|pending|project|",
                                        "ci/missing.yml|CI (github) — ci.yml||1.0|orphaned|pending|project|",
                                        "docs/old.md|Old notes||1.0|orphaned|pending|project|"}));
}

TEST_F(ImportRecordingTest, EmptyScansWriteNothingOrOnlyOrphans) {
    auto first = record({});
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(store_.rows("SELECT id FROM ingestion_item UNION ALL SELECT id FROM ingestion_gap").empty());

    store_.exec("INSERT INTO context_node (id, project_id, name, type, scope_level, content) "
                "VALUES ('n', 'P', 'Old', 'spec', 'project', 'x');"
                "INSERT INTO file_mapping (project_id, glob_pattern, context_node_id) VALUES ('P', 'docs/old.md', 'n');");
    auto rescan = record({});
    ASSERT_TRUE(rescan) << rescan.error();
    EXPECT_TRUE(rescan->is_rescan);
    EXPECT_EQ(store_.rows("SELECT category, source_path FROM ingestion_item"),
              std::vector<std::string>{"orphaned|docs/old.md"});
}

TEST_F(ImportRecordingTest, ARefusedRowUndoesTheWholeRecording) {
    store_.exec(R"(INSERT INTO ingestion_item (id, project_id, scan_id, pass, category, source_path, title, status)
                   VALUES ('kept', 'P', 's0', 1, 'doc', 'a.md', 'A', 'pending');
                   INSERT INTO ingestion_gap (id, project_id, scan_id, category, description)
                   VALUES ('g0', 'P', 's0', 'doc', 'old');)");
    const scan::ProjectScan refused[] = {
        {{item("doc", "a.md", "A", "{}"), item("nonsense", "b.md", "B", "{}")}, {}},
        {{item("doc", "a.md", "A", "{}", 1.5)}, {}},
        {{item("doc", "a.md", "A", "{}")}, {{"orphaned", "no such gap category", "[]"}}},
    };
    for (const auto& scan : refused) {
        auto recorded = record(scan);
        ASSERT_FALSE(recorded);
        EXPECT_EQ(recorded.error().kind(), AppError::Kind::Database);
        EXPECT_EQ(store_.rows("SELECT id FROM ingestion_item UNION ALL SELECT id FROM ingestion_gap"),
                  (std::vector<std::string>{"kept", "g0"}));
        EXPECT_EQ(store_.rows("SELECT scan_status, last_scanned_at IS NULL FROM repo_connection"),
                  std::vector<std::string>{"idle|1"});
    }
}

}  // namespace
}  // namespace kestrune::services::project_import
