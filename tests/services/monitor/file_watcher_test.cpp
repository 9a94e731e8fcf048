// The file watcher end to end on a real temporary tree: events in, change records out.
#include "services/monitor/file_watcher.hpp"

#include <gtest/gtest.h>

#include "logging/log.hpp"
#include "services/monitor/monitor_test_files.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::monitor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::write_text;
using Clock = std::chrono::steady_clock;

struct Record {
    std::string type;
    std::string path;
    std::optional<std::string> old_path;
    bool operator==(const Record&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Record& r) {
    return out << r.type << " " << r.path << (r.old_path ? " from " + *r.old_path : "");
}

class WatchedTree {
public:
    explicit WatchedTree(DebouncePolicy policy = {}, std::string_view gitignore = "") {
        if (!gitignore.empty()) write_text(root_ / ".gitignore", gitignore);
        auto [tx, rx] = make_change_channel();
        receiver_.emplace(std::move(rx));
        auto started = start_file_watcher({root_.path(), "p1", build_ignore_set(root_.path()), policy}, std::move(tx));
        EXPECT_TRUE(started.has_value()) << (started ? "" : started.error().to_string());
        if (started) watcher_ = std::move(*started);
    }
    fs::path at(std::string_view rel) const { return root_ / rel; }
    FileWatcher& watcher() { return *watcher_; }

    // Records that arrive until none has come for `quiet`.
    std::vector<Record> collect(std::chrono::milliseconds quiet = 400ms) {
        std::vector<Record> out;
        for (;;) {
            auto got = receiver_->receive_until(Clock::now() + quiet);
            auto* change = std::get_if<WatchedChange>(&got);
            if (!change) return out;
            EXPECT_EQ(change->project_id, "p1");
            EXPECT_EQ(change->source, "file_watch");
            EXPECT_FALSE(change->detected_at.empty());
            out.push_back({std::string(change_type_text(change->change_type)), change->file_path, change->old_file_path});
        }
    }
    std::optional<WatchedChange> next(std::chrono::milliseconds within) {
        auto got = receiver_->receive_until(Clock::now() + within);
        if (auto* change = std::get_if<WatchedChange>(&got)) return std::move(*change);
        return std::nullopt;
    }

private:
    testing::TempFolder root_{"fw"};
    std::optional<ChangeReceiver> receiver_;
    std::unique_ptr<FileWatcher> watcher_;
};

std::vector<Record> sorted(std::vector<Record> records) {
    std::sort(records.begin(), records.end(), [](const Record& a, const Record& b) {
        return std::tie(a.path, a.type) < std::tie(b.path, b.type);
    });
    return records;
}

TEST(FileWatcher, ABurstOfFiftyFilesGivesFiftyRecordsAfterTheQuietPeriod) {
    WatchedTree tree;
    fs::create_directories(tree.at("burst"));
    tree.collect(300ms);  // the folder's own record
    const auto start = Clock::now();
    for (int i = 0; i < 50; ++i) {
        std::ofstream(tree.at("burst/f" + std::to_string(i) + ".txt"));  // created, nothing written
    }
    const auto last_write = Clock::now();
    auto first = tree.next(5s);
    ASSERT_TRUE(first.has_value());
    EXPECT_GE(Clock::now() - last_write, 90ms);  // nothing before the quiet period
    auto rest = tree.collect();
    EXPECT_EQ(rest.size(), 49u);
    for (const auto& r : rest) EXPECT_EQ(r.type, "file_add");
    EXPECT_LT(Clock::now() - start, 5s);
}

TEST(FileWatcher, NewFilesWrittenInABurstGiveOneAddEachAndShortLivedFilesNone) {
    WatchedTree tree;
    fs::create_directories(tree.at("burst"));
    tree.collect(300ms);
    for (int i = 0; i < 50; ++i) write_text(tree.at("burst/f" + std::to_string(i) + ".txt"), "x" + std::to_string(i));
    write_text(tree.at("burst/scratch.txt"), "brief");
    fs::remove(tree.at("burst/scratch.txt"));
    const auto records = tree.collect();
    EXPECT_EQ(records.size(), 50u);
    for (const auto& r : records) {
        EXPECT_EQ(r.type, "file_add") << r;
        EXPECT_NE(r.path, "burst/scratch.txt");
    }
}

TEST(FileWatcher, IgnoredPathsAndAgentArtifactsGiveNoRecord) {
    WatchedTree tree({}, "*.log\nlogs/\n");
    logging::Capture capture;
    std::ofstream(tree.at("a.LOG"));
    fs::create_directories(tree.at("logs"));
    std::ofstream(tree.at("logs/x.txt"));
    fs::create_directories(tree.at("node_modules"));
    std::ofstream(tree.at("node_modules/y.js"));
    fs::create_directories(tree.at(".claude/tasks"));
    std::ofstream(tree.at(".claude/tasks/t.json"));
    std::ofstream(tree.at(".claude/CLAUDE.md"));
    fs::create_directories(tree.at("src"));
    std::ofstream(tree.at("src/m.c"));
    EXPECT_EQ(sorted(tree.collect()), (std::vector<Record>{{"file_add", ".claude", {}},
                                                           {"file_add", ".claude/CLAUDE.md", {}},
                                                           {"file_add", "src", {}},
                                                           {"file_add", "src/m.c", {}}}));
    EXPECT_FALSE(capture.find("skipping agent-artifact change event").empty());
}

TEST(FileWatcher, RenamesMovesOutAndDeletes) {
    WatchedTree tree;
    testing::TempFolder outside("fw-out");
    write_text(tree.at("a.txt"));
    write_text(tree.at("gone.txt"));
    write_text(tree.at("deleted.txt"));
    tree.collect(300ms);
    fs::rename(tree.at("a.txt"), tree.at("b.txt"));
    fs::rename(tree.at("gone.txt"), outside / "gone.txt");
    fs::remove(tree.at("deleted.txt"));
    EXPECT_EQ(tree.collect(), (std::vector<Record>{{"file_rename", "b.txt", "a.txt"},
                                                   {"file_delete", "gone.txt", {}},
                                                   {"file_delete", "deleted.txt", {}}}));
}

TEST(FileWatcher, AnIgnoreFileEditAppliesToTheSameBurst) {
    WatchedTree tree;
    logging::Capture capture;
    write_text(tree.at(".gitignore"), "*.tmp\n");
    write_text(tree.at("scratch.tmp"));
    write_text(tree.at("kept.rs"));
    const auto records = tree.collect();
    for (const auto& r : records) EXPECT_NE(r.path, "scratch.tmp") << r;
    EXPECT_EQ(capture.find("ignore policy reloaded after an ignore-file edit").size(), 1u);
    write_text(tree.at("sub/.gitignore"), "*.rs\n");  // not the root's: no reload
    tree.collect();
    EXPECT_EQ(capture.find("ignore policy reloaded after an ignore-file edit").size(), 1u);
}

TEST(FileWatcher, AFileWrittenWithoutPauseIsFlushedByTheBatchAgeLimit) {
    WatchedTree tree({.quiet = 100ms, .max_age = 300ms, .max_batch = 10'000});
    const auto start = Clock::now();
    bool got_record_while_writing = false;
    for (int i = 0; i < 30 && !got_record_while_writing; ++i) {
        std::ofstream(tree.at("busy.txt"), std::ios::app) << i;
        got_record_while_writing = tree.next(50ms).has_value();
    }
    EXPECT_TRUE(got_record_while_writing);
    EXPECT_LT(Clock::now() - start, 1200ms);
}

TEST(FileWatcher, AFullBatchIsFlushedWithoutWaitingForQuiet) {
    WatchedTree tree({.quiet = 10s, .max_age = 10s, .max_batch = 5});
    for (int i = 0; i < 5; ++i) std::ofstream(tree.at("f" + std::to_string(i)));
    EXPECT_EQ(tree.collect(1s).size(), 5u);
}

TEST(FileWatcher, StoppingDropsTheCollectingBatchAndSendsNothingMore) {
    WatchedTree tree({.quiet = 500ms, .max_age = 10s, .max_batch = 10'000});
    std::ofstream(tree.at("before-stop.txt"));
    std::this_thread::sleep_for(100ms);
    tree.watcher().stop();
    std::ofstream(tree.at("after-stop.txt"));
    EXPECT_TRUE(tree.collect(800ms).empty());
}

TEST(FileWatcher, AMissingRootFailsToStart) {
    testing::TempFolder root("fw");
    auto [tx, rx] = make_change_channel();
    auto started = start_file_watcher({root / "missing", "p1", build_ignore_set(root / "missing"), {}}, std::move(tx));
    ASSERT_FALSE(started.has_value());
    EXPECT_TRUE(started.error().to_string().starts_with("watcher watch failed: ")) << started.error().to_string();
}

}  // namespace
}  // namespace kestrune::services::monitor
