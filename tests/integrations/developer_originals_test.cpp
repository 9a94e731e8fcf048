// The developer's originals of the agent files: which writes keep a copy, and when a disconnect
// gives it back, keeps waiting or lets it go.
#include "integrations/developer_originals.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "integrations/gitignore_entries.hpp"
#include "integrations/project_files.hpp"

namespace kestrune::integrations {
namespace {

using namespace test;

// All steps act on this one path, so the cases differ in their texts and in the order of the
// writes. It is a `.json` file, though one case puts plain text in it.
constexpr std::string_view kOriginalsFile = ".claude/settings.json";
constexpr const char* kProjectId = "P";

// The program's data folder, where the copies are kept: never in the project, where a
// `git clean -fdX` reaches them.
struct DataFolder {
    Project folder;
    // The home is set by a free function and not held by this object, so the DataFolder made last
    // decides where copies go. A test that makes a second one has to set the home again
    // afterwards.
    DataFolder() { set_originals_home(folder.root); }
    fs::path stores() const { return folder.root / "agent-originals"; }
    bool holds_copies() const {
        // With an error code a missing folder gives false instead of an exception. `is_empty` is
        // asked only after `exists` has said yes.
        std::error_code ec;
        return fs::exists(stores(), ec) && !fs::is_empty(stores(), ec);
    }
};

// One step on the file: a write of the program's road (a connect, a start, a hook install), the
// developer's own edit, or a disconnect's write followed by the give-back. None: the file is gone.
struct FileStep {
    // A `Developer` step just writes: neither `keep_originals` nor `give_back_originals` is
    // called, so the program can learn of the edit no earlier than at its next step.
    enum class Kind { Program, Developer, Release };
    Kind kind;
    std::optional<std::string> text;
    bool still_used = false;  // another connected agent writes into the file
};

FileStep by_program(std::string text) { return {FileStep::Kind::Program, std::move(text)}; }
FileStep by_developer(std::string text) { return {FileStep::Kind::Developer, std::move(text)}; }
FileStep by_release(std::optional<std::string> text, bool still_used = false) {
    return {FileStep::Kind::Release, std::move(text), still_used};
}

void apply_step(const fs::path& root, const FileStep& step, std::vector<std::string>& warnings) {
    const fs::path path = root / kOriginalsFile;
    // Must be read before the write. `keep_originals` needs the text the write replaces, and
    // `give_back_originals` needs it to tell whether the developer changed the file since the
    // program's last write. Read afterwards, both would see the step's own text.
    const auto stands = read_file_stands(root, {path});
    if (step.text) {
        put(path, *step.text);
    } else {
        fs::remove(path);
    }
    if (step.kind == FileStep::Kind::Program) keep_originals(root, kProjectId, stands, warnings);
    if (step.kind == FileStep::Kind::Release) {
        std::vector<fs::path> given_back;
        // The callback answers for each path whether another agent still needs the file; while it
        // says yes, the copy has to wait. The list of files given back is not checked here, the
        // content is.
        give_back_originals(root, kProjectId, stands, [&](const fs::path&) { return step.still_used; }, given_back, warnings);
    }
}

TEST(DeveloperOriginals, AFileComesBackOnlyWhileTheProgramsWriteIsTheLastAndNothingOfItsIsLeft) {
    // The layouts differ on purpose: this text is one line with a final line feed, while the
    // program's texts are indented and end without one. The content alone thus shows whether the
    // original came back.
    const std::string mine = "{\"model\":\"sonnet\"}\n";
    const std::string connected = "{\n  \"hooks\": {\"Stop\": [1]},\n  \"model\": \"sonnet\"\n}";
    // An event array without entries counts as nothing of the program's, so a release to this text
    // still brings `mine` back.
    const std::string emptied = "{\n  \"hooks\": {\"Stop\": []},\n  \"model\": \"sonnet\"\n}";
    const std::string edited = "{\n  \"hooks\": {\"Stop\": [1]},\n  \"model\": \"opus\"\n}";
    const std::string edited_released = "{\n  \"model\": \"opus\"\n}";
    // The value the developer left, in the layout they wrote the file in.
    const std::string edited_mine = "{\"model\":\"opus\"}\n";
    // A non-empty array that the release leaves in place; it stands for a hook still in use and
    // holds the original back.
    const std::string hook_left = "{\n  \"hooks\": {\"Stop\": [2]},\n  \"model\": \"sonnet\"\n}";
    struct Case {
        const char* what;
        std::optional<std::string> original;
        std::vector<FileStep> steps;
        std::optional<std::string> expected;
        bool copies_left = false;
    };
    // In the edited case the first step keeps `mine`, the developer then sets `opus`, and the
    // release leaves that value in the program's layout. As the value differs from the copy, the
    // old bytes may not return; the result is `opus` on one line. In the next case a start
    // rewrites the edited file: had that text replaced the copy, the program's hook would come
    // back with it.
    const std::vector<Case> cases = {
        {"left alone through a start's rewrite: the bytes come back", mine,
         {by_program(connected), by_program(connected + "\n"), by_release(emptied)}, mine},
        {"edited while connected: their value comes back in their layout", mine,
         {by_program(connected), by_developer(edited), by_release(edited_released)}, edited_mine},
        {"edited, then rewritten by a start: what stood then is never taken for theirs", mine,
         {by_program(connected), by_developer(edited), by_program(edited + "\n"), by_release(edited_released)}, edited_mine},
        {"another agent still writes in it: the copy waits for the last disconnect", mine,
         {by_program(connected), by_release(hook_left, true), by_release(emptied)}, mine},
        {"edited while another agent writes in it: only their layout comes back later", mine,
         {by_program(connected), by_developer(edited), by_release(edited, true), by_program(edited + " "), by_release(edited_released)},
         edited_mine},
        {"a project hook is left: the copy waits for it to go", mine,
         {by_program(connected), by_release(hook_left)}, hook_left, true},
        {"a project hook goes later: the bytes come back", mine,
         {by_program(connected), by_release(hook_left), by_release(emptied)}, mine},
        {"a file the program made gives nothing back", std::nullopt,
         {by_program(connected), by_release(emptied)}, emptied},
        {"a file the disconnect deleted comes back when it held nothing", "{ }",
         {by_program(connected), by_release(std::nullopt)}, "{ }"},
        {"a text file the disconnect left as it was lets its copy go", "notes",
         {by_program("notes\nmore\n"), by_release("notes")}, "notes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Project project;
        // A new data folder for each case, or a copy left waiting by one case would be found by
        // the next under the same project id.
        DataFolder data;
        if (c.original) put(project.root / kOriginalsFile, *c.original);
        std::vector<std::string> warnings;
        for (const FileStep& step : c.steps) apply_step(project.root, step, warnings);
        // Comparing with an empty vector prints the warnings themselves when the check fails.
        EXPECT_EQ(warnings, std::vector<std::string>{});
        const fs::path path = project.root / kOriginalsFile;
        if (c.expected) {
            EXPECT_EQ(content_of(path), *c.expected);
        } else {
            EXPECT_FALSE(fs::exists(path));
        }
        EXPECT_FALSE(fs::exists(project.root / ".kestrune"));
        // A copy that was given back, or that no longer serves, must be deleted; in this table one
        // case ends with a copy still waiting.
        EXPECT_EQ(data.holds_copies(), c.copies_left);
    }
}

TEST(DeveloperOriginals, TheCopyIsPrivateOutsideTheProjectAndTheFileGetsItsBitsBack) {
    Project project;
    DataFolder data;
    const fs::path path = project.root / kOriginalsFile;
    put(path, "{\"env\": {\"TOKEN\": \"mine\"}}");
    ::chmod(path.c_str(), 0640);
    std::vector<std::string> warnings;
    // Named twice, as an agent whose one file has two roles names it.
    const auto stands = read_file_stands(project.root, {path, path});
    // Both the text and the mode change after the stand was read, so the original text and the
    // 0640 can come back only from what was recorded before.
    put(path, "{\"env\": {\"TOKEN\": \"mine\"}, \"hooks\": {}}");
    ::chmod(path.c_str(), 0600);
    keep_originals(project.root, kProjectId, stands, warnings);

    EXPECT_FALSE(fs::exists(project.root / ".kestrune"));
    ASSERT_TRUE(data.holds_copies());
    EXPECT_EQ(testing::file_mode(data.stores()), 0700u);
    // The copied file may hold a token, so each folder and file in the store is checked, not just
    // the top: folders 0700, files 0600.
    for (const auto& entry : fs::recursive_directory_iterator(data.stores())) {
        EXPECT_EQ(testing::file_mode(entry.path()), entry.is_directory() ? 0700u : 0600u) << entry.path();
    }
    std::vector<fs::path> given_back;
    // No release write comes first here. The file still holds the program's last text, and its
    // empty `hooks` object counts as nothing left, so the original is due.
    give_back_originals(project.root, kProjectId, read_file_stands(project.root, {path}),
                        [](const fs::path&) { return false; }, given_back, warnings);
    // One path, although it was named twice when it was kept: the duplicate must not lead to a
    // second copy or a second give-back.
    EXPECT_EQ(given_back, std::vector<fs::path>{path});
    EXPECT_EQ(content_of(path), "{\"env\": {\"TOKEN\": \"mine\"}}");
    EXPECT_EQ(testing::file_mode(path), 0640u);
    EXPECT_FALSE(data.holds_copies());
    EXPECT_EQ(warnings, std::vector<std::string>{});
}

// A connection an older version made kept its copies in the project's `.kestrune/originals/`:
// they move out at the next read, and the disconnect gives the file back from them.
TEST(DeveloperOriginals, CopiesAnOlderVersionKeptInTheProjectMoveOutAndStillComeBack) {
    Project project;
    DataFolder data;
    const fs::path path = project.root / kOriginalsFile;
    const std::string mine = "{\"model\":\"sonnet\"}\n";
    const std::string connected = "{\n  \"hooks\": {},\n  \"model\": \"sonnet\"\n}";
    put(path, connected);
    const fs::path old = project.root / ".kestrune/originals";
    // Lays out the program's folder with its ignore files as well, so the last checks can show
    // that moving the copies out also clears away what surrounded them.
    put(project.root / kProgramFolderGitignore, std::string(kProgramFolderGitignoreText));
    put(old / ".gitignore", "*\n");
    std::vector<std::string> warnings;
    // What an older version wrote there: the same index and copy, which a keep elsewhere makes.
    {
        Project scratch;
        // Takes over the originals' home for this block, so the keep below writes its index and
        // copy there. The project id is the same as in the give-back, which has to find them under
        // it.
        DataFolder elsewhere;
        const fs::path other = scratch.root / kOriginalsFile;
        put(other, mine);
        const auto stands = read_file_stands(scratch.root, {other});
        put(other, connected);
        keep_originals(scratch.root, kProjectId, stands, warnings);
        // Only the files are taken and put side by side in the old folder under their own names,
        // without the folders they were found in.
        for (const auto& entry : fs::recursive_directory_iterator(elsewhere.stores())) {
            if (entry.is_regular_file()) fs::copy_file(entry.path(), old / entry.path().filename(),
                                                       fs::copy_options::overwrite_existing);
        }
    }
    // Needed because `elsewhere` changed the home. Without it the copies would move into that
    // folder and the check on `data` would look in the wrong place.
    set_originals_home(data.folder.root);
    std::vector<fs::path> given_back;
    // The first call that reads the originals after the switch, so the move out of the project and
    // the give-back both have to happen within it.
    give_back_originals(project.root, kProjectId, read_file_stands(project.root, {path}),
                        [](const fs::path&) { return false; }, given_back, warnings);
    EXPECT_EQ(warnings, std::vector<std::string>{});
    EXPECT_EQ(given_back, std::vector<fs::path>{path});
    EXPECT_EQ(content_of(path), mine);
    // The whole folder is gone, ignore files included, and the new store is empty too, since the
    // copy was used up by the give-back.
    EXPECT_FALSE(fs::exists(project.root / ".kestrune"));
    EXPECT_FALSE(data.holds_copies());
}

}  // namespace
}  // namespace kestrune::integrations
