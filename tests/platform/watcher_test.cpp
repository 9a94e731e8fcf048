// The recursive inotify layer on a real temporary tree.
#include "platform/watcher.hpp"

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_folder.hpp"

namespace kestrune::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write_file(const fs::path& path, std::string_view text = "x") {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Everything reported until the tree has been quiet for a moment.
TreeWatchPoll drain(TreeWatcher& watcher) {
    TreeWatchPoll all;
    for (;;) {
        auto polled = watcher.poll(100ms);
        all.overflowed = all.overflowed || polled.overflowed;
        all.root_gone = all.root_gone || polled.root_gone;
        if (polled.watch_limit_reached) all.watch_limit_reached = polled.watch_limit_reached;
        if (polled.events.empty() && !polled.overflowed) return all;
        for (auto& e : polled.events) all.events.push_back(std::move(e));
    }
}

struct Tree {
    testing::TempFolder root{"watch"};
    fs::path canonical = fs::canonical(root.path());
    fs::path at(std::string_view rel) const { return canonical / rel; }
};

std::unique_ptr<TreeWatcher> open_or_die(const Tree& tree, TreeWatchOptions options = {}) {
    auto opened = TreeWatcher::open(tree.root.path(), std::move(options));
    EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().message);
    return opened ? std::move(*opened) : nullptr;
}

TEST(TreeWatcher, FileLifecycleIsReportedInOrderWithCanonicalPaths) {
    Tree tree;
    auto watcher = open_or_die(tree);
    ASSERT_TRUE(watcher);
    write_file(tree.at("a.txt"));  // create, then a data change
    fs::permissions(tree.at("a.txt"), fs::perms::owner_read, fs::perm_options::replace);
    fs::remove(tree.at("a.txt"));
    const auto events = drain(*watcher).events;
    const std::vector<FsEvent> expected = {
        {FsEventKind::Create, {tree.at("a.txt")}, false},
        {FsEventKind::ModifyData, {tree.at("a.txt")}, false},
        {FsEventKind::ModifyMetadata, {tree.at("a.txt")}, false},
        {FsEventKind::Remove, {tree.at("a.txt")}, false},
    };
    EXPECT_EQ(events, expected);
}

TEST(TreeWatcher, MovesArePairedIntoRenamesAndUnpairedHalvesBecomeRemoveOrCreate) {
    Tree tree;
    testing::TempFolder outside("watch-out");
    write_file(tree.at("old.txt"));
    write_file(tree.at("leaving.txt"));
    write_file(outside / "arriving.txt");
    auto watcher = open_or_die(tree);
    ASSERT_TRUE(watcher);
    fs::rename(tree.at("old.txt"), tree.at("new.txt"));
    fs::rename(tree.at("leaving.txt"), outside / "left.txt");
    fs::rename(outside / "arriving.txt", tree.at("arrived.txt"));
    const std::vector<FsEvent> expected = {
        {FsEventKind::Rename, {tree.at("old.txt"), tree.at("new.txt")}, false},
        {FsEventKind::Remove, {tree.at("leaving.txt")}, false},
        {FsEventKind::Create, {tree.at("arrived.txt")}, false},
    };
    EXPECT_EQ(drain(*watcher).events, expected);
}

// A read can end between a rename's two halves (`sed -i` renaming its temporary file onto the
// target while the watcher reads). Here the end of the poll's last read is made to fall right
// after the move out: every queued event names a short file (32 bytes each, a read buffer's
// worth at the poll's share), and the rename's move out is the last event of that share. Its
// move in, read in the same poll, still makes one rename, never a removal and a create in the
// next poll.
TEST(TreeWatcher, ARenameSplitByTheEndOfARead) {
    Tree tree;
    write_file(tree.at("sedAb12Cd"), "new");
    write_file(tree.at("app.py"), "old");
    auto watcher = open_or_die(tree);
    ASSERT_TRUE(watcher);
    // Each new file is a create and a data change; one metadata change makes the count come out.
    const std::size_t files = (kMaxEventsPerPoll - 2) / 2;
    for (std::size_t i = 0; i < files; ++i) write_file(tree.at("f" + std::to_string(i)));
    if (kMaxEventsPerPoll % 2 == 0) fs::permissions(tree.at("app.py"), fs::perms::owner_exec, fs::perm_options::add);
    fs::rename(tree.at("sedAb12Cd"), tree.at("app.py"));
    const auto first = watcher->poll(100ms);
    ASSERT_EQ(first.events.size(), kMaxEventsPerPoll);
    const FsEvent rename{FsEventKind::Rename, {tree.at("sedAb12Cd"), tree.at("app.py")}, false};
    EXPECT_EQ(first.events.back(), rename);
    EXPECT_EQ(drain(*watcher).events, std::vector<FsEvent>{});
}

TEST(TreeWatcher, ANewFolderIsWatchedAndItsExistingEntriesAreReported) {
    Tree tree;
    testing::TempFolder outside("watch-out");
    write_file(outside / "pkg/a.rs");
    write_file(outside / "pkg/sub/b.rs");
    write_file(outside / "elsewhere/c.rs");
    fs::create_directory_symlink(outside / "elsewhere", outside / "pkg/linked");  // a file, never entered
    auto watcher = open_or_die(tree);
    ASSERT_TRUE(watcher);
    fs::rename(outside / "pkg", tree.at("pkg"));
    auto events = drain(*watcher).events;
    std::vector<std::pair<fs::path, bool>> created;
    for (const auto& e : events) {
        EXPECT_EQ(e.kind, FsEventKind::Create);
        created.emplace_back(e.paths.front(), e.is_dir);
    }
    std::sort(created.begin(), created.end());
    EXPECT_EQ(created, (std::vector<std::pair<fs::path, bool>>{{tree.at("pkg"), true},
                                                               {tree.at("pkg/a.rs"), false},
                                                               {tree.at("pkg/linked"), false},
                                                               {tree.at("pkg/sub"), true},
                                                               {tree.at("pkg/sub/b.rs"), false}}));
    // The moved-in folders are watched from now on.
    write_file(tree.at("pkg/sub/c.rs"));
    events = drain(*watcher).events;
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), (FsEvent{FsEventKind::Create, {tree.at("pkg/sub/c.rs")}, false}));
}

TEST(TreeWatcher, FilesMadeRightAfterTheirFolderAreReportedOnce) {
    Tree tree;
    auto watcher = open_or_die(tree);
    ASSERT_TRUE(watcher);
    for (int d = 0; d < 5; ++d) {
        const auto dir = tree.at("d" + std::to_string(d));
        fs::create_directory(dir);
        for (int f = 0; f < 20; ++f) std::ofstream(dir / ("f" + std::to_string(f)));
    }
    std::map<fs::path, int> creates;
    for (const auto& e : drain(*watcher).events) {
        if (e.kind == FsEventKind::Create) ++creates[e.paths.front()];
    }
    EXPECT_EQ(creates.size(), 105u);
    for (const auto& [path, count] : creates) EXPECT_EQ(count, 1) << path;
}

TEST(TreeWatcher, RenamedFoldersKeepReportingUnderTheirNewName) {
    Tree tree;
    write_file(tree.at("src/inner/a.rs"));
    auto watcher = open_or_die(tree);
    ASSERT_TRUE(watcher);
    fs::rename(tree.at("src"), tree.at("lib"));
    write_file(tree.at("lib/inner/b.rs"));
    const auto events = drain(*watcher).events;
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0], (FsEvent{FsEventKind::Rename, {tree.at("src"), tree.at("lib")}, true}));
    EXPECT_EQ(events[1], (FsEvent{FsEventKind::Create, {tree.at("lib/inner/b.rs")}, false}));
}

TEST(TreeWatcher, SkippedFoldersAndLinkedFoldersAreNeverWatched) {
    Tree tree;
    testing::TempFolder outside("watch-out");
    fs::create_directories(tree.at("node_modules/dep"));
    fs::create_directories(tree.at("src"));
    fs::create_directory_symlink(outside.path(), tree.at("linked"));
    TreeWatchOptions options;
    options.skip_dir = [](std::string_view rel) { return rel == "node_modules" || rel.ends_with("/node_modules"); };
    auto watcher = open_or_die(tree, options);
    ASSERT_TRUE(watcher);
    EXPECT_EQ(watcher->watch_count(), 2u);  // the root and src
    write_file(tree.at("node_modules/dep/index.js"));
    write_file(outside / "through-link.txt");
    fs::create_directories(tree.at("src/node_modules/x"));  // made later: still skipped
    write_file(tree.at("src/node_modules/x/y.js"));
    const auto events = drain(*watcher).events;
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], (FsEvent{FsEventKind::Create, {tree.at("src/node_modules")}, true}));
}

TEST(TreeWatcher, NamesThatAreNotUtf8AreReportedByteForByte) {
    Tree tree;
    auto watcher = open_or_die(tree);
    ASSERT_TRUE(watcher);
    write_file(tree.at("bad-\xff.txt"));
    write_file(tree.at("good.txt"));
    std::set<std::filesystem::path> named;
    for (const auto& e : drain(*watcher).events) named.insert(e.paths.front());
    EXPECT_EQ(named, (std::set<std::filesystem::path>{tree.at("bad-\xff.txt"), tree.at("good.txt")}));
}

TEST(TreeWatcher, AKernelQueueOverflowIsReported) {
    Tree tree;
    auto watcher = open_or_die(tree);
    ASSERT_TRUE(watcher);
    // More events than the kernel queues before anything is read (each write makes two).
    std::size_t queued = 16384;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queued;
    for (std::size_t i = 0; i < queued / 2 + 100; ++i) write_file(tree.at("f" + std::to_string(i)));
    EXPECT_TRUE(drain(*watcher).overflowed);
}

TEST(TreeWatcher, EventsCarryTheTimeTheyWereReadAndWhenTheQueueWasLastSeenEmpty) {
    Tree tree;
    auto watcher = open_or_die(tree);
    ASSERT_TRUE(watcher);
    const auto before_empty_poll = std::chrono::system_clock::now();
    ASSERT_TRUE(watcher->poll(0ms).events.empty());
    const auto before = std::chrono::system_clock::now();
    write_file(tree.at("a.txt"));
    std::this_thread::sleep_for(300ms);  // read long after it happened: the time is still the read's
    const auto polled = watcher->poll(100ms);
    ASSERT_FALSE(polled.events.empty());
    for (const auto& e : polled.events) {
        EXPECT_GE(e.read_at, before + 300ms);
        EXPECT_LE(e.read_at, std::chrono::system_clock::now());
        // The change happened between the empty poll and the read.
        EXPECT_GE(e.queued_after, before_empty_poll);
        EXPECT_LE(e.queued_after, before);
    }
}

TEST(TreeWatcher, APollTakesABoundedShareAndLeavesTheRestQueued) {
    Tree tree;
    auto watcher = open_or_die(tree);
    ASSERT_TRUE(watcher);
    constexpr std::size_t kFiles = 6000;  // a create and a data change each, within the kernel's queue
    const auto before_writes = std::chrono::system_clock::now();
    for (std::size_t i = 0; i < kFiles; ++i) write_file(tree.at("f" + std::to_string(i)));
    const auto first = watcher->poll(100ms);
    EXPECT_FALSE(first.overflowed);
    EXPECT_LT(first.events.size(), 2 * kFiles);
    const auto first_returned = std::chrono::system_clock::now();
    const auto rest = drain(*watcher).events;
    EXPECT_EQ(first.events.size() + rest.size(), 2 * kFiles);
    // The rest was read after the first poll, yet the queue was not seen empty since before the
    // writes: each of its changes may have happened that early.
    ASSERT_FALSE(rest.empty());
    for (const auto& e : rest) {
        EXPECT_GE(e.read_at, first_returned);
        EXPECT_LE(e.queued_after, before_writes);
    }
}

TEST(TreeWatcher, TheRootGoingAwayIsReportedAndItsReturnWatchedAgain) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& root, const fs::path& aside)> take_away;
    };
    const Case cases[] = {
        {"deleted", [](const fs::path& root, const fs::path&) { fs::remove_all(root); }},
        {"moved away", [](const fs::path& root, const fs::path& aside) { fs::rename(root, aside); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tree tree;
        testing::TempFolder elsewhere("watch-aside");
        const fs::path aside = elsewhere / "moved";
        write_file(tree.at("sub/one.txt"));
        auto watcher = open_or_die(tree);
        ASSERT_TRUE(watcher);
        c.take_away(tree.canonical, aside);
        const auto gone = drain(*watcher);
        EXPECT_TRUE(gone.root_gone);
        if (fs::exists(aside)) write_file(aside / "sub/after-move.txt");  // no longer the tree
        EXPECT_FALSE(watcher->rewatch());
        EXPECT_TRUE(drain(*watcher).events.empty());

        fs::create_directories(tree.at("back"));
        ASSERT_TRUE(watcher->rewatch());
        EXPECT_TRUE(watcher->rewatch());  // already watched
        write_file(tree.at("back/two.txt"));
        const auto events = drain(*watcher);
        EXPECT_FALSE(events.root_gone);
        ASSERT_FALSE(events.events.empty());
        EXPECT_EQ(events.events.front(), (FsEvent{FsEventKind::Create, {tree.at("back/two.txt")}, false}));
    }
}

TEST(TreeWatcher, ALoneFileIsFollowedInAFolderTheTreeSkips) {
    Tree tree;
    write_file(tree.at(".git/info/exclude"), "");
    write_file(tree.at(".git/HEAD"));
    TreeWatchOptions options;
    options.skip_dir = [](std::string_view rel) { return rel == ".git"; };
    options.lone_files = {".git/info/exclude", ".git/info/missing/never"};
    auto watcher = open_or_die(tree, options);
    ASSERT_TRUE(watcher);
    EXPECT_EQ(watcher->watch_count(), 1u);  // the tree is the root alone
    write_file(tree.at(".git/info/exclude"), "*.log\n");
    write_file(tree.at(".git/info/other"));
    fs::create_directories(tree.at(".git/info/sub"));
    write_file(tree.at(".git/info/sub/exclude"));
    write_file(tree.at(".git/HEAD"), "ref");
    write_file(tree.at(".git/info/exclude.swp"), "*.tmp\n");  // an editor's replacement
    fs::rename(tree.at(".git/info/exclude.swp"), tree.at(".git/info/exclude"));
    const auto events = drain(*watcher).events;
    ASSERT_FALSE(events.empty());
    for (const auto& e : events) EXPECT_EQ(e.paths, std::vector<fs::path>{tree.at(".git/info/exclude")});
    EXPECT_EQ(events.front().kind, FsEventKind::ModifyData);
    EXPECT_EQ(events.back().kind, FsEventKind::Create);  // renamed into place
}

TEST(TreeWatcher, AMissingRootCannotBeWatched) {
    testing::TempFolder root("watch");
    auto opened = TreeWatcher::open(root / "missing");
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().step, TreeWatcher::OpenStep::Watch);
}

}  // namespace
}  // namespace kestrune::platform
