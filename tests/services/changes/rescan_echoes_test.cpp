// Which live changes repeat what a tree rescan recorded: only those whose every path is still in
// the recorded state, of the same project, within the window.
#include "services/changes/rescan_echoes.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_folder.hpp"

namespace kestrune::services::changes {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Remembers one rescan of five paths, then asks the same RescanEchoes object about ten live
// changes. The recorded states of two paths come from files on disk, and the disk is changed
// before the questions, so an answer depends on how a path looks now as well as on what was
// remembered. Time is passed in as a value, so the test never waits.
TEST(RescanEchoesTest, OnlyAChangeWhosePathsStillLookAsRecordedIsAnEcho) {
    kestrune::testing::TempFolder root("rescan-echoes");
    std::ofstream(root / "seen.txt") << "seen";
    std::ofstream(root / "later.txt") << "v1";
    // Both stats must be taken before later.txt is rewritten; taken afterwards, the record would
    // match the disk and its case would turn into an echo.
    const auto seen = monitor::file_stat(root / "seen.txt");
    const auto later = monitor::file_stat(root / "later.txt");
    // The new text is 25 bytes against 2, so the file differs in size even if both writes get the
    // same timestamp.
    std::ofstream(root / "later.txt") << "v2 written after the walk";
    std::ofstream(root / "back.txt") << "recorded deleted, then created again";

    const auto start = RescanEchoes::Clock::now();
    RescanEchoes echoes(1000ms);
    // A null stat records a path as absent. Of the three recorded so, only back.txt exists on
    // disk.
    echoes.remember("P", {{"seen.txt", seen}, {"later.txt", later}, {"gone.txt", std::nullopt},
                          {"back.txt", std::nullopt}, {"old.txt", std::nullopt}},
                    start);

    auto change = [&](monitor::ChangeType type, const std::string& path) {
        monitor::WatchedChange made;
        made.project_id = "P";
        made.source = std::string(monitor::kSourceFileWatch);
        made.change_type = type;
        made.file_path = path;
        made.abs_path = root / path;
        return made;
    };
    struct Case {
        const char* name;
        monitor::WatchedChange change;
        RescanEchoes::Clock::duration after;
        bool echo;
    };
    // Both ends of a rename count: the new path goes in file_path, the old one in old_file_path.
    auto renamed = [&](const std::string& from, const std::string& to) {
        auto made = change(monitor::ChangeType::FileRename, to);
        made.old_file_path = from;
        return made;
    };
    auto of_project = [&](std::string project) {
        auto made = change(monitor::ChangeType::FileAdd, "seen.txt");
        made.project_id = std::move(project);
        return made;
    };
    auto commit = change(monitor::ChangeType::FileModify, "seen.txt");
    commit.source = std::string(monitor::kSourceGitCommit);
    // The last row asks exactly 1000ms after the start, so the end of the window is already
    // outside it.
    const std::vector<Case> cases = {
        {"created during the walk, unchanged since", change(monitor::ChangeType::FileAdd, "seen.txt"), 0ms, true},
        {"written again after the walk", change(monitor::ChangeType::FileModify, "later.txt"), 0ms, false},
        {"recorded deleted and still gone", change(monitor::ChangeType::FileDelete, "gone.txt"), 0ms, true},
        {"recorded deleted but there again", change(monitor::ChangeType::FileAdd, "back.txt"), 0ms, false},
        {"a path the rescan did not record", change(monitor::ChangeType::FileAdd, "other.txt"), 0ms, false},
        {"a rename whose old path was recorded gone", renamed("old.txt", "seen.txt"), 0ms, true},
        {"a rename whose old path was not recorded", renamed("elsewhere.txt", "seen.txt"), 0ms, false},
        {"another project", of_project("Q"), 0ms, false},
        {"a commit change", commit, 0ms, false},
        {"after the window", change(monitor::ChangeType::FileAdd, "seen.txt"), 1000ms, false},
    };
    // The first and the sixth row both get true for seen.txt, so answering does not use up the
    // record.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(echoes.already_recorded(c.change, start + c.after), c.echo);
    }
}

}  // namespace
}  // namespace kestrune::services::changes
