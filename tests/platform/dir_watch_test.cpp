// The push-mode folder watcher: event kinds, rename pairing, moves out and in, tags, recursion into
// new folders, and a destructor after which the handler is never called.
#include "platform/dir_watch.hpp"

#include <future>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "support/temp_folder.hpp"
#include "support/kernel_wait.hpp"

namespace kestrune::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Kind = DirEvent::Kind;

struct Seen {
    Kind kind;
    std::vector<fs::path> paths;
    std::size_t tag;
    bool operator==(const Seen&) const = default;
};

class Recorder {
public:
    DirWatcher::Handler handler() {
        return [this](const Result<DirEvent>& event) {
            if (!event) return;
            std::lock_guard lock(mutex_);
            seen_.push_back(Seen{event->kind, event->paths, event->tag});
        };
    }
    // Waits until `expected` arrived, in order, among the events (other events may come between).
    bool saw(const std::vector<Seen>& expected, std::chrono::milliseconds timeout = 5s) {
        return testing::eventually(
            [&] {
                std::lock_guard lock(mutex_);
                std::size_t next = 0;
                for (const auto& event : seen_) {
                    if (next < expected.size() && event == expected[next]) ++next;
                }
                return next == expected.size();
            },
            timeout);
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return seen_.size();
    }

private:
    std::mutex mutex_;
    std::vector<Seen> seen_;
};

TEST(DirWatchTest, ReportsEntriesOfEachFolderUnderItsTag) {
    testing::TempFolder tmp("dirwatch");
    const fs::path a = fs::canonical(tmp.path()) / "a";
    const fs::path b = fs::canonical(tmp.path()) / "b";
    fs::create_directories(a / "sub");
    fs::create_directories(b);
    Recorder recorder;
    auto watcher = DirWatcher::create(recorder.handler());
    ASSERT_TRUE(watcher) << watcher.error();
    ASSERT_TRUE((*watcher)->watch(a, false, 1));
    ASSERT_TRUE((*watcher)->watch(b, true, 2));

    std::ofstream(a / "index.lock") << "x";
    fs::rename(a / "index.lock", a / "index");
    fs::rename(a / "index", tmp.path() / "outside");
    fs::rename(tmp.path() / "outside", a / "back");
    fs::remove(a / "back");
    std::ofstream(a / "sub" / "deeper") << "not watched: a is not recursive";
    fs::create_directories(b / "new" / "dir");
    // The new folder is reported once the watcher has put its own watches below it.
    ASSERT_TRUE(recorder.saw({{Kind::Create, {b / "new"}, 2}}));
    std::ofstream(b / "new" / "dir" / "ref") << "watched: created below a recursive watch";

    EXPECT_TRUE(recorder.saw({
        {Kind::Create, {a / "index.lock"}, 1},
        {Kind::Renamed, {a / "index.lock", a / "index"}, 1},
        {Kind::MovedOut, {a / "index"}, 1},
        {Kind::MovedIn, {a / "back"}, 1},
        {Kind::Remove, {a / "back"}, 1},
        {Kind::Create, {b / "new"}, 2},
        {Kind::Create, {b / "new" / "dir" / "ref"}, 2},
    }));
    EXPECT_FALSE(recorder.saw({{Kind::Create, {a / "sub" / "deeper"}, 1}}, 100ms));

    EXPECT_FALSE((*watcher)->watch(tmp.path() / "missing", false, 3));
}

// A file written in place is empty between its writer's truncation and its write: the close, when
// asked for, says the writer is done; the data events before it say nothing of that.
TEST(DirWatchTest, AWriteInPlaceEndsWithItsCloseWhenAskedFor) {
    testing::TempFolder tmp("dirwatch");
    const fs::path folder = fs::canonical(tmp.path());
    { std::ofstream(folder / "file") << "before"; }
    Recorder recorder;
    auto watcher = DirWatcher::create(recorder.handler(), "dirwatch-test", DirWatcher::ClosedWrites::Reported);
    ASSERT_TRUE(watcher) << watcher.error();
    ASSERT_TRUE((*watcher)->watch(folder, false, 1));
    { std::ofstream(folder / "file", std::ios::trunc) << "after"; }
    EXPECT_TRUE(recorder.saw({{Kind::Data, {folder / "file"}, 1}, {Kind::Written, {folder / "file"}, 1}}));
}

TEST(DirWatchTest, NoHandlerCallAfterTheWatcherIsGone) {
    testing::TempFolder tmp("dirwatch");
    Recorder recorder;
    auto watcher = DirWatcher::create(recorder.handler());
    ASSERT_TRUE(watcher) << watcher.error();
    ASSERT_TRUE((*watcher)->watch(tmp.path(), false));
    watcher->reset();
    const std::size_t before = recorder.count();
    std::ofstream(tmp.path() / "late") << "x";
    std::this_thread::sleep_for(100ms);  // time for a call that must not come
    EXPECT_EQ(recorder.count(), before);
}

}  // namespace
}  // namespace kestrune::platform
