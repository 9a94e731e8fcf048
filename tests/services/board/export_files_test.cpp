// Where export files land: the root checks before anything is read, one file per UTC day, links
// refused, and the packet export's clean-up that deletes only older packet exports.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "integrations/gitignore_entries.hpp"
#include "services/board/export_files.hpp"
#include "support/temp_folder.hpp"
#include "util/time.hpp"

namespace kestrune::services::board {
namespace {

namespace fs = std::filesystem;
using kestrune::testing::TempFolder;

// The parse result is dereferenced unchecked, so the text has to be valid RFC 3339.
ExportClock::time_point at(const char* text) { return *util::time::parse_rfc3339(text); }

// exported_at is stored as plain text without parsing, which lets a test hand over a time that
// cannot be read. The project name serves as a marker to tell two exports apart.
ReceiptExportDocument document_at(const char* exported_at, std::string project = "P") {
    ReceiptExportDocument document;
    document.project_id = std::move(project);
    document.exported_at = exported_at;
    return document;
}

// A file that cannot be opened reads as empty text instead of failing here, so a missing file
// shows up in the comparison made by the caller.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The temporary stream closes at the end of the statement, so the text is on disk before the next
// call looks at it. Existing content is replaced.
void touch(const fs::path& path, const std::string& text = "old") { std::ofstream(path, std::ios::binary) << text; }

TEST(ExportFilesTest, FileNameTakesTheUtcDate) {
    // 23:30 at two hours behind UTC is 01:30 UTC on the next day, hence the 11th and not the 10th.
    EXPECT_EQ(export_file_name(at("2026-03-10T23:30:00.000-02:00")), "receipts-export-2026-03-11.json");
}

TEST(ExportFilesTest, RootRefusals) {
    TempFolder temp("export-root");
    touch(temp / "plain-file");
    fs::create_directory(temp / "sub");
    const auto when = at("2026-03-10T14:02:03.123Z");
    struct Case {
        fs::path root;
        std::string text;
    };
    // Each root fails one check. The second one does lead to an existing folder, so it is refused
    // for its ".." alone; the last two are clean absolute paths that fail only on what the disk
    // holds.
    const Case cases[] = {
        {"relative/root", "project root is not a clean absolute path: relative/root; nothing exported"},
        {temp.path() / "sub" / ".." / "sub",
         "project root is not a clean absolute path: " + (temp.path() / "sub" / ".." / "sub").string() +
             "; nothing exported"},
        {temp / "missing", "project root does not exist: " + (temp / "missing").string() + "; nothing exported"},
        {temp / "plain-file",
         "project root is not a directory: " + (temp / "plain-file").string() + "; nothing exported"},
    };
    for (const auto& c : cases) {
        auto path = project_export_path(c.root, when);
        ASSERT_FALSE(path) << c.root;
        // All four refusals share this alternative of the error, and the displayed text is what
        // tells them apart.
        EXPECT_TRUE(std::holds_alternative<ReceiptExportError::RootRefused>(path.error().value)) << c.root;
        EXPECT_EQ(path.error().display(), c.text);
    }
    // A "." inside an absolute root is only a component that is dropped.
    auto dotted = project_export_path(temp.path() / "." / "sub", when);
    ASSERT_TRUE(dotted) << dotted.error().display();
}

TEST(ExportFilesTest, ProjectExportReplacesTheDaysFileAndRefusesALinkedFolder) {
    TempFolder temp("export-project");
    const auto root = temp / "repo";
    fs::create_directory(root);
    auto first = write_export_to_project(root, document_at("2026-03-10T08:00:00.000Z", "first"));
    ASSERT_TRUE(first) << first.error().display();
    // The export creates ".kestrune" itself, as the root was made empty, and takes the date in the
    // name from exported_at rather than from the running clock.
    EXPECT_EQ(*first, root / ".kestrune" / "receipts-export-2026-03-10.json");
    auto second = write_export_to_project(root, document_at("2026-03-10T20:00:00.000Z", "second"));
    ASSERT_TRUE(second) << second.error().display();
    // Both exports fall on one UTC day and so share a path. The search for "second" then shows
    // that the content was replaced and not kept.
    EXPECT_EQ(*second, *first);
    EXPECT_NE(read(*first).find("\"project_id\": \"second\""), std::string::npos);
    EXPECT_EQ(read(*first).back(), '}');
    std::vector<std::string> in_folder;
    for (const auto& entry : fs::directory_iterator(root / ".kestrune")) in_folder.push_back(entry.path().filename());
    // Directory iteration has no set order, so the names are sorted before they are compared.
    std::sort(in_folder.begin(), in_folder.end());
    // No temporary file is left; beside the export, the folder's own .gitignore keeps it out of the
    // repository, and the project gets no .gitignore of the program's making.
    EXPECT_EQ(in_folder, (std::vector<std::string>{".gitignore", "receipts-export-2026-03-10.json"}));
    EXPECT_EQ(read(root / ".kestrune" / ".gitignore"), integrations::kProgramFolderGitignoreText);
    EXPECT_FALSE(fs::exists(root / ".gitignore"));

    // ".kestrune" as a link to a folder outside the root: refused, nothing written there.
    const auto other = temp / "linked";
    fs::create_directory(other);
    fs::create_directory(temp / "repo2");
    fs::create_directory_symlink(other, temp / "repo2" / ".kestrune");
    auto linked = write_export_to_project(temp / "repo2", document_at("2026-03-10T08:00:00.000Z"));
    ASSERT_FALSE(linked);
    EXPECT_TRUE(std::holds_alternative<ReceiptExportError::UnsafePath>(linked.error().value));
    EXPECT_TRUE(linked.error().display().starts_with("refusing unsafe path: ")) << linked.error().display();
    // The error alone would not show when the link was noticed; an empty target shows that nothing
    // went through it first.
    EXPECT_TRUE(fs::is_empty(other));

    // Uses the root that has just worked, so the unreadable time is the only possible reason for
    // the failure.
    auto bad_time = write_export_to_project(root, document_at("yesterday"));
    ASSERT_FALSE(bad_time);
    EXPECT_TRUE(bad_time.error().display().starts_with("exported_at is not RFC 3339: ")) << bad_time.error().display();
}

TEST(ExportFilesTest, PacketExportKeepsOnlyTheNewestPacketExport) {
    TempFolder temp("export-packets");
    const auto folder = temp / "exports" / "P";
    fs::create_directories(folder);
    // Of the six names prepared here this is the only one the clean-up may remove: right prefix,
    // real calendar date, regular file. Each of the others misses one of these conditions.
    const std::string stale = "receipts-export-with-packets-2026-03-09.json";
    // February has no 30th, so matching the digit pattern is not enough for a file to be deleted.
    const std::string impossible = "receipts-export-with-packets-2026-02-30.json";
    // The month has one digit, which is not the form the export writes.
    const std::string other_form = "receipts-export-with-packets-2026-3-09.json";
    const std::string project_form = "receipts-export-2026-03-09.json";
    // This name and the next have the right form; they are spared for what they are, a folder and
    // a symbolic link.
    const std::string sub_folder = "receipts-export-with-packets-2026-03-08.json";
    const std::string link = "receipts-export-with-packets-2026-03-07.json";
    for (const auto& name : {stale, impossible, other_form, project_form}) touch(folder / name);
    fs::create_directory(folder / sub_folder);
    touch(temp / "target");
    fs::create_symlink(temp / "target", folder / link);

    auto written = write_packet_export(temp.path(), "P", document_at("2026-03-10T08:00:00.000Z"));
    ASSERT_TRUE(written) << written.error().display();
    // The folder is the data directory, then "exports", then the project id. The clean-up is
    // confined to it in this test, so the old files have to be placed there.
    EXPECT_EQ(*written, folder / "receipts-export-with-packets-2026-03-10.json");

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    // Everything but the stale file is expected, along with the new export. Both lists are sorted,
    // so the order written here does not matter.
    std::vector<std::string> expected = {impossible, other_form, link, sub_folder,
                                         "receipts-export-with-packets-2026-03-10.json", project_form};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    // The link stays and its target keeps its text, so the link was neither followed for deletion
    // nor written through.
    EXPECT_EQ(read(temp / "target"), "old");
}

TEST(ExportFilesTest, PacketExportRefusesUnusableIdsBeforeTouchingTheDisk) {
    TempFolder temp("export-ids");
    // Empty text, a dot, a slash, a space, a non-ASCII letter and a parent reference: the id
    // becomes a folder name, so one that could change the path has to be refused.
    for (const std::string id : {"", "a.b", "a/b", "a b", "caf\xc3\xa9", ".."}) {
        auto written = write_packet_export(temp.path(), id, document_at("2026-03-10T08:00:00.000Z"));
        ASSERT_FALSE(written) << id;
        EXPECT_EQ(written.error().display(),
                  "packet export refused: unusable project id or data directory for " + id);
    }
    // Here the id is usable and the data directory is relative, which is enough for a refusal by
    // itself.
    auto relative = write_packet_export("data", "P", document_at("2026-03-10T08:00:00.000Z"));
    ASSERT_FALSE(relative);
    // Speaks for the loop above, whose calls were given this temporary folder: no "exports" folder
    // was created before an id was refused.
    EXPECT_FALSE(fs::exists(temp / "exports"));
    // Letters of both cases, a digit, an underscore and a hyphen in one id show that the refusals
    // are not too broad.
    EXPECT_TRUE(usable_export_project_id("Proj_1-x"));
}

}  // namespace
}  // namespace kestrune::services::board
