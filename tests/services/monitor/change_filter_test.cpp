// The filter from one raw event to at most one change record.
#include "services/monitor/change_filter.hpp"

#include <gtest/gtest.h>

#include "logging/log.hpp"
#include "services/monitor/monitor_test_files.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::monitor {
namespace {

namespace fs = std::filesystem;
using platform::FsEvent;
using platform::FsEventKind;
using testing::write_text;

// Raw file events go through `file_change_from_event` with a filter root and an ignore set built
// from a real temporary folder, and come out as one change record or none. The result depends on
// the disk as well as on the event, so each test first lays out the files and links it needs, then
// builds the root and the ignore set, then filters. The tests cover the kind and paths of a
// change, names that are not UTF-8, the detection time and the log records left by dropped events.
// The last test pins the texts of the change types.
TEST(FileChangeFromEvent, KindsPathsAndDrops) {
    testing::TempFolder root("filter");
    testing::TempFolder outside("filter-out");
    write_text(root / "src/m.c");
    write_text(root / "b.txt");
    write_text(outside / "x.txt");
    // The three links differ in what they reach: a file outside the root, a folder inside it and a
    // folder outside it.
    fs::create_symlink(outside / "x.txt", root / "link.txt");
    fs::create_directory_symlink(root / "src", root / "src-alias");
    fs::create_directory_symlink(outside.path(), root / "out");
    const auto filter_root = ChangeFilterRoot::of(root.path(), "p1");
    const auto ignore = build_ignore_set(root.path());
    struct Case {
        FsEvent event;
        // Empty means the event must be dropped; `path` and `old_path` are then not compared.
        std::optional<ChangeType> type;
        std::string path;
        std::optional<std::string> old_path;
    };
    // Paths such as src/gone.c, a.txt and c.txt are never created, so the filter finds them
    // absent. That is why a Create of src/gone.c is dropped while its Remove is a delete. For a
    // rename the new path decides: b.txt exists, so a.txt to b.txt is a rename, while c.txt to
    // gone.txt leaves only the delete of c.txt. A rename carrying b.txt alone names it as its own
    // old path, and one coming from outside the root has no old path.
    const Case cases[] = {
        {{FsEventKind::Create, {root / "src/m.c"}}, ChangeType::FileAdd, "src/m.c", {}},
        {{FsEventKind::ModifyData, {root / "src/m.c"}}, ChangeType::FileModify, "src/m.c", {}},
        {{FsEventKind::ModifyMetadata, {root / "src/m.c"}}, std::nullopt, "", {}},
        {{FsEventKind::Remove, {root / "src/gone.c"}}, ChangeType::FileDelete, "src/gone.c", {}},
        {{FsEventKind::Create, {root / "src/gone.c"}}, std::nullopt, "", {}},  // created and removed before filtering
        {{FsEventKind::Rename, {root / "a.txt", root / "b.txt"}}, ChangeType::FileRename, "b.txt", "a.txt"},
        {{FsEventKind::Rename, {root / "b.txt"}}, ChangeType::FileRename, "b.txt", "b.txt"},
        {{FsEventKind::Rename, {outside / "a.txt", root / "b.txt"}}, ChangeType::FileRename, "b.txt", {}},
        // Renamed again or deleted before filtering: the old path's departure.
        {{FsEventKind::Rename, {root / "c.txt", root / "gone.txt"}}, ChangeType::FileDelete, "c.txt", {}},
        {{FsEventKind::Rename, {root / "gone.txt"}}, std::nullopt, "", {}},
        // A link is a file of its own, wherever it points; a path through a link out of the root is not the project's.
        {{FsEventKind::Create, {root / "link.txt"}}, ChangeType::FileAdd, "link.txt", {}},
        {{FsEventKind::Create, {root / "src-alias"}}, ChangeType::FileAdd, "src-alias", {}},
        {{FsEventKind::Create, {root / "out/x.txt"}}, std::nullopt, "", {}},
        {{FsEventKind::Create, {root / "node_modules/y.js"}}, std::nullopt, "", {}},
        {{FsEventKind::Create, {}}, std::nullopt, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.empty() ? std::string("dropped") : c.path);
        const auto change = file_change_from_event(c.event, filter_root, ignore);
        // Fatal, because the checks below dereference `c.type`, which is empty for a dropped
        // event.
        ASSERT_EQ(change.has_value(), c.type.has_value());
        if (!change) continue;
        EXPECT_EQ(change->change_type, *c.type);
        EXPECT_EQ(change->file_path, c.path);
        EXPECT_EQ(change->old_file_path, c.old_path);
        EXPECT_EQ(change->project_id, "p1");
        EXPECT_EQ(change->source, "file_watch");
        EXPECT_FALSE(change->session_id.has_value());
        EXPECT_FALSE(change->from_linked_worktree);
    }
}

// A name that is not UTF-8, in a folder whose name is not either: recorded by the lossy form, the
// bytes kept; an ignore rule still applies to the lossy form.
TEST(FileChangeFromEvent, APathThatIsNotUtf8IsNamedLossilyWithItsBytesKept) {
    testing::TempFolder root("filter");
    write_text(root / "src/bad\xff\xfe.py");
    write_text(root / "d\xc3/x.py");
    // Written before the ignore set is built from this folder; the file also serves below as the
    // plainly named one.
    write_text(root / ".gitignore", "*.log\n");
    write_text(root / "bad\xff.log");
    const auto filter_root = ChangeFilterRoot::of(root.path(), "p1");
    const auto ignore = build_ignore_set(root.path());
    const auto named = file_change_from_event({FsEventKind::Create, {root / "src/bad\xff\xfe.py"}}, filter_root, ignore);
    ASSERT_TRUE(named);
    // Each of the two bad bytes becomes its own U+FFFD (EF BF BD), so the lossy name holds two of
    // them.
    EXPECT_EQ(named->file_path, "src/bad\xEF\xBF\xBD\xEF\xBF\xBD.py");
    EXPECT_EQ(named->file_path_raw, "src/bad\xff\xfe.py");
    // The absolute path keeps the original bytes, since the lossy name would not lead to the file
    // on disk.
    EXPECT_EQ(named->abs_path, root / "src/bad\xff\xfe.py");
    const auto in_folder = file_change_from_event({FsEventKind::ModifyData, {root / "d\xc3/x.py"}}, filter_root, ignore);
    ASSERT_TRUE(in_folder);
    // C3 opens a two-byte sequence, but the slash cannot continue it: only C3 is replaced, and the
    // slash still separates folder and file.
    EXPECT_EQ(in_folder->file_path, "d\xEF\xBF\xBD/x.py");
    EXPECT_EQ(in_folder->file_path_raw, "d\xc3/x.py");
    const auto plain = file_change_from_event({FsEventKind::Create, {root / ".gitignore"}}, filter_root, ignore);
    ASSERT_TRUE(plain);
    // The raw form is set only when the name had to be altered, so an empty one means `file_path`
    // is exact.
    EXPECT_FALSE(plain->file_path_raw);
    // The file exists, so it is the `*.log` rule that drops the event and not a missing file.
    EXPECT_FALSE(file_change_from_event({FsEventKind::Create, {root / "bad\xff.log"}}, filter_root, ignore));
}

TEST(FileChangeFromEvent, TheDetectionTimeIsWhenTheEventWasRead) {
    testing::TempFolder root("filter");
    write_text(root / "a.txt");
    const auto filter_root = ChangeFilterRoot::of(root.path(), "p1");
    const auto ignore = build_ignore_set(root.path());
    // A fixed time far from the present, so a record stamped with the current clock would fail the
    // comparison.
    const auto read_at = std::chrono::system_clock::time_point{} + std::chrono::milliseconds(1'700'000'000'123);
    const auto change = file_change_from_event({FsEventKind::ModifyData, {root / "a.txt"}, false, read_at}, filter_root, ignore);
    ASSERT_TRUE(change.has_value());
    // The time is stored as decimal text in milliseconds since the epoch; the final 123 shows that
    // nothing is rounded to seconds.
    EXPECT_EQ(change->detected_at, "1700000000123");
}

TEST(FileChangeFromEvent, OutsidePathsAndArtifactsLeaveDebugRecords) {
    testing::TempFolder root("filter");
    // The file is really there, so its event is dropped for being an artifact and not for being
    // absent.
    write_text(root / ".claude/tasks/x.json");
    const auto filter_root = ChangeFilterRoot::of(root.path(), "p1");
    const auto ignore = build_ignore_set(root.path());
    // Both drops return the same empty result; the captured log records are what tells the two
    // reasons apart.
    logging::Capture capture;
    EXPECT_FALSE(file_change_from_event({FsEventKind::Create, {"/elsewhere/file"}}, filter_root, ignore));
    EXPECT_FALSE(file_change_from_event({FsEventKind::ModifyData, {root / ".claude/tasks/x.json"}}, filter_root, ignore));
    ASSERT_EQ(capture.find("skipping file outside project root").size(), 1u);
    const auto artifact = capture.find("skipping agent-artifact change event");
    ASSERT_EQ(artifact.size(), 1u);
    // The record names the file relative to the project root, in the form a change's `file_path`
    // has.
    EXPECT_EQ(std::get<std::string>(*logging::find_field(artifact[0], "file_path")), ".claude/tasks/x.json");
}

// These texts go into `change_event.change_type`, as in the rows the purge tests insert with
// 'file_add'; a renamed text would no longer match rows already stored.
TEST(ChangeTypeText, StoredTexts) {
    EXPECT_EQ(change_type_text(ChangeType::FileAdd), "file_add");
    EXPECT_EQ(change_type_text(ChangeType::FileModify), "file_modify");
    EXPECT_EQ(change_type_text(ChangeType::FileDelete), "file_delete");
    EXPECT_EQ(change_type_text(ChangeType::FileRename), "file_rename");
}

}  // namespace
}  // namespace kestrune::services::monitor
