// Folder checks with a deadline: a folder whose listing hangs (a dead mount) counts as
// unreachable without holding the answer up, and while it still hangs later checks do not start
// another listing of it.
#include "services/projects/folder_probe.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_folder.hpp"

namespace kestrune::services::projects {
namespace {

namespace fs = std::filesystem;

TEST(FolderProbeTest, ListsRealFoldersOnceEachInOrder) {
    kestrune::testing::TempFolder folder("folder-probe");
    const fs::path here = folder.path() / "here";
    fs::create_directories(here);
    const auto answers = probe_folders({here, folder.path() / "missing", here}, std::chrono::seconds(30));
    EXPECT_EQ(answers, (std::vector<bool>{true, false, true}));
}

TEST(FolderProbeTest, AHangingFolderIsUnreachableAndIsNotListedAgainWhileItHangs) {
    std::mutex mutex;
    std::condition_variable released_cv;
    bool released = false;
    std::atomic<int> hanging_calls{0};
    const FolderLister lister = [&](const fs::path& folder) {
        if (folder != "/dead/mount") return true;
        hanging_calls.fetch_add(1);
        std::unique_lock hold(mutex);
        released_cv.wait(hold, [&] { return released; });
        return true;
    };
    const std::vector<fs::path> folders = {"/dead/mount", "/alive"};
    // Only the hanging folder's answer is certain here: a short deadline on a busy machine may
    // also pass before the healthy folder's thread has run.
    EXPECT_FALSE(probe_folders(folders, std::chrono::milliseconds(50), lister)[0]);
    EXPECT_FALSE(probe_folders(folders, std::chrono::milliseconds(50), lister)[0]);
    EXPECT_EQ(hanging_calls.load(), 1);
    {
        std::lock_guard hold(mutex);
        released = true;
    }
    released_cv.notify_all();
    // Once the listing came back, the folder is listed again (and now answers in time).
    std::vector<bool> later;
    for (int attempt = 0; attempt < 2000; ++attempt) {
        later = probe_folders(folders, std::chrono::seconds(30), lister);
        if (later[0]) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(later, (std::vector<bool>{true, true}));
}

}  // namespace
}  // namespace kestrune::services::projects
