// A `git checkout` of thousands of files, seen the way the file watcher sees it (every change
// stamped with the moment its event was read from the kernel) and stored by the change consumer
// only after a burst of other git commands, as when the consumer reaches the last files of a
// large checkout long after git finished: every file is still git's own change.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "db/lock_guard.hpp"
#include "platform/watcher.hpp"
#include "services/changes/change_consumer.hpp"
#include "services/monitor/watcher_manager.hpp"
#include "support/git_repo.hpp"
#include "support/main_db.hpp"
#include "support/query_rows.hpp"
#include "support/temp_folder.hpp"
#include "util/time.hpp"

namespace kestrune::services::changes {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kestrune::testing::GitRepo;
using kestrune::testing::query_rows;
using kestrune::testing::TempFolder;

constexpr int kModified = 1800;
constexpr int kDeleted = 100;
constexpr int kAdded = 100;
// More index-lock holds than the witness once remembered in all.
constexpr int kLaterGitCommands = 70;

std::string modified_path(int i) { return "src/m" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".txt"; }
std::string deleted_path(int i) { return "old/f" + std::to_string(i) + ".txt"; }
std::string added_path(int i) { return "added/d" + std::to_string(i / 20) + "/f" + std::to_string(i) + ".txt"; }

// What the watcher knows of one file once its events are folded: the last kind, when its first and
// its last event were read, and the moment before the first one's read at which the kernel's
// queue was last seen empty (a reader behind the checkout's backlog reads its files late).
struct ObservedFile {
    monitor::ChangeType type = monitor::ChangeType::FileModify;
    std::string first_read, last_read, queued_after;
};

std::string millis_text(std::chrono::system_clock::time_point when) {
    return std::to_string(util::time::unix_millis(when));
}

// Reads the work tree's events on a thread of its own, as the file watcher's reading thread
// does, and stamps each as the file watcher does: with the time it was read (not when it was
// handled later) and the moment after which it happened.
class ReadTimeRecorder {
public:
    // `marker`: a file written after the command whose events are wanted (see `wait_for_marker`).
    ReadTimeRecorder(const fs::path& root, std::string marker) : marker_(std::move(marker)) {
        platform::TreeWatchOptions options;
        options.skip_dir = [](std::string_view relative) { return relative == ".git" || relative.starts_with(".git/"); };
        auto opened = platform::TreeWatcher::open(root, std::move(options));
        if (!opened) throw std::runtime_error("tree watch: " + opened.error().message);
        watcher_ = std::move(*opened);
        root_ = watcher_->canonical_root();
        thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    }

    // Waits (at most `limit`) until the marker's first event has been read. One kernel queue keeps
    // the order of events, so every event before the marker's has been read by then. The marker is
    // never one of the changes: its write comes as a create and a modify, which a busy reader may
    // read in two polls, the modify after this wait has returned.
    bool wait_for_marker(std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        return read_.wait_for(lock, limit, [&] { return marker_seen_; });
    }

    // One change per file. The watcher folds a file's events into one change stamped with the read
    // time of its first event or of its last; either must do, so every other file takes each.
    std::vector<monitor::WatchedChange> changes() {
        std::lock_guard lock(mutex_);
        std::vector<monitor::WatchedChange> out;
        for (const auto& [path, file] : files_) {
            monitor::WatchedChange change;
            change.project_id = "p1";
            change.source = std::string(monitor::kSourceFileWatch);
            change.change_type = file.type;
            change.file_path = path;
            change.abs_path = root_ / path;
            change.detected_at = out.size() % 2 == 0 ? file.first_read : file.last_read;
            change.detected_after = file.queued_after;
            out.push_back(std::move(change));
        }
        return out;
    }

private:
    void run(const std::stop_token& stop) {
        while (!stop.stop_requested()) {
            auto polled = watcher_->poll(50ms);
            std::lock_guard lock(mutex_);
            for (const auto& event : polled.events) {
                if (event.is_dir || event.kind == platform::FsEventKind::ModifyMetadata) continue;
                const std::string relative = event.paths.back().lexically_relative(root_).generic_string();
                if (relative == marker_) {
                    marker_seen_ = true;
                    continue;
                }
                auto& file = files_[relative];
                file.type = event.kind == platform::FsEventKind::Create   ? monitor::ChangeType::FileAdd
                            : event.kind == platform::FsEventKind::Remove ? monitor::ChangeType::FileDelete
                                                                           : monitor::ChangeType::FileModify;
                const std::string read_at = millis_text(event.read_at);
                if (file.first_read.empty()) {
                    file.first_read = read_at;
                    if (event.queued_after != std::chrono::system_clock::time_point{}) file.queued_after = millis_text(event.queued_after);
                }
                file.last_read = read_at;
            }
            read_.notify_all();
        }
    }

    const std::string marker_;
    std::unique_ptr<platform::TreeWatcher> watcher_;
    fs::path root_;
    std::mutex mutex_;
    std::condition_variable read_;
    std::map<std::string, ObservedFile> files_;
    bool marker_seen_ = false;
    std::jthread thread_;
};

class CheckoutProvenanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both branches in one `git fast-import` run (thousands of `git add`s would take longer than
        // the rest of the test), then main checked out.
        std::string stream;
        auto file = [&](const std::string& path, const std::string& content) {
            stream += "M 100644 inline " + path + "\ndata " + std::to_string(content.size()) + "\n" + content + "\n";
        };
        auto commit = [&](const std::string& branch, const std::string& message, int when) {
            stream += "commit refs/heads/" + branch + "\ncommitter Dev One <dev@example.com> " + std::to_string(when) +
                      " +0000\ndata " + std::to_string(message.size()) + "\n" + message + "\n";
        };
        commit("main", "base", 1700000000);
        for (int i = 0; i < kModified; ++i) file(modified_path(i), "main " + std::to_string(i) + "\n");
        for (int i = 0; i < kDeleted; ++i) file(deleted_path(i), "old " + std::to_string(i) + "\n");
        commit("other", "other", 1700000001);
        stream += "from refs/heads/main\nD old\n";
        for (int i = 0; i < kModified; ++i) file(modified_path(i), "other " + std::to_string(i) + "\n");
        for (int i = 0; i < kAdded; ++i) file(added_path(i), "added " + std::to_string(i) + "\n");
        const fs::path import = tmp_ / "import.stream";
        std::ofstream(import, std::ios::binary) << stream;
        repo_.git("fast-import --quiet < '" + import.string() + "'");
        repo_.git("reset -q --hard main");

        // The project's watchers as activation starts them; the witness is the part that matters
        // here, so the file watcher's own records go nowhere.
        auto [unused_sender, unused_receiver] = monitor::make_change_channel();
        unused_receiver.close();
        monitor::WatcherStart start;
        start.project_id = "p1";
        start.root = repo_.dir();
        auto started = watchers_->start_watchers(std::move(start), unused_sender);
        ASSERT_TRUE(started) << started.error().to_string();
        ASSERT_TRUE(watchers_->witness());
    }
    void TearDown() override { watchers_->stop_watchers(); }

    // The work tree's changes, as the file watcher reads them, of the git command run.
    std::vector<monitor::WatchedChange> changes_of_git(const std::string& command) {
        // The recorder's watches are in place once it is made; the thread reads whatever they queue.
        const std::string marker = "recorded-marker.txt";
        ReadTimeRecorder recorder(repo_.dir(), marker);
        repo_.git(command);
        std::ofstream(repo_.dir() / marker) << "marker\n";
        EXPECT_TRUE(recorder.wait_for_marker(60s)) << "the marker written after `git " << command << "` was never read";
        return recorder.changes();
    }

    // The earliest and latest read of the changes, and the earliest moment they may have happened:
    // what a failure needs to be told from a reader that fell behind.
    static std::string stamps_of(const std::vector<monitor::WatchedChange>& changes) {
        std::string first, last, after;
        for (const auto& change : changes) {
            if (first.empty() || change.detected_at < first) first = change.detected_at;
            if (change.detected_at > last) last = change.detected_at;
            if (!change.detected_after.empty() && (after.empty() || change.detected_after < after)) after = change.detected_after;
        }
        return first + " and " + last + " (unix ms), happened after " + (after.empty() ? "-" : after);
    }

    // Stores `changes` through the real consumer into a fresh database and answers `query` there.
    std::vector<std::string> store(std::vector<monitor::WatchedChange> changes, const std::string& query) {
        auto db = kestrune::testing::shared_migrated_main_db();
        {
            auto held = db::db_lock_guard(*db, "test::seed");
            EXPECT_TRUE(held.guard->execute_batch("INSERT INTO project (id, name, goal_statement) VALUES ('p1', 'One', '');"));
        }
        auto [sender, receiver] = monitor::make_change_channel();
        std::thread producer([&changes, sender = std::move(sender)]() mutable {
            for (auto& change : changes) sender.send(std::move(change));
        });
        std::jthread consumer([&](std::stop_token stop) { run_change_consumer({db, watchers_, nullptr, {}}, receiver, stop); });
        producer.join();
        consumer.join();  // ends once the channel is closed and drained
        auto held = db::db_lock_guard(*db, "test::read");
        return query_rows(*held.guard, query);
    }

    TempFolder tmp_{"checkout"};
    GitRepo repo_{fs::canonical(tmp_.path()) / "repo"};
    std::shared_ptr<monitor::WatcherManager> watchers_ = std::make_shared<monitor::WatcherManager>();
};

TEST_F(CheckoutProvenanceTest, EveryFileOfALargeCheckoutIsGitsOwnChangeWhenStoredLate) {
    auto changes = changes_of_git("checkout -q other");
    constexpr int kFiles = kModified + kDeleted + kAdded;
    ASSERT_EQ(changes.size(), static_cast<std::size_t>(kFiles));

    // The developer (or a shell prompt, an editor) goes on using git before the consumer gets there.
    for (int i = 0; i < kLaterGitCommands; ++i) repo_.git("status --porcelain --untracked-files=no");

    const std::string stamps = stamps_of(changes);
    const auto stored = store(std::move(changes), "SELECT provenance_class, COUNT(*), COUNT(DISTINCT file_path), "
                                                  "min(CASE WHEN provenance_class <> 'vcs' THEN file_path END) "
                                                  "FROM change_event GROUP BY 1");
    EXPECT_EQ(stored, std::vector<std::string>{"vcs|" + std::to_string(kFiles) + "|" + std::to_string(kFiles) + "|-"})
        << "read between " << stamps;
}

// Git writes the working tree and the index before it moves HEAD; on a loaded machine a change may
// be judged in between. `read-tree -u` stops there for good: the index and the files are the other
// branch's, HEAD is still main's. So does a `git am` whose pre-applypatch hook refuses the commit:
// the patch is in the file and the index, its blob stored as the file was written (as a `git add`
// of typed lines stores one), HEAD not moved yet.
TEST_F(CheckoutProvenanceTest, FilesGitWroteBeforeItMovedHeadAreItsOwnChange) {
    const std::string mailed = modified_path(0);
    const fs::path mailbox = tmp_ / "mail.mbox";
    repo_.git("checkout -q -b mailed");
    repo_.write(mailed, "main 0\nmailed\n");
    repo_.git("commit -q -am Mailed");
    repo_.git("format-patch -q -1 --stdout > '" + mailbox.string() + "'");
    repo_.git("checkout -q main");
    repo_.git("branch -q -D mailed");
    const fs::path hook = repo_.dir() / ".git/hooks/pre-applypatch";
    std::ofstream(hook) << "#!/bin/sh\nexit 1\n";
    fs::permissions(hook, fs::perms::owner_exec, fs::perm_options::add);
    auto applied = changes_of_git("am -q '" + mailbox.string() + "' || true");
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].file_path, mailed);
    EXPECT_EQ(store(std::move(applied), "SELECT provenance_class, file_path FROM change_event"),
              std::vector<std::string>{"vcs|" + mailed});
    fs::remove(hook);
    repo_.git("am --abort");

    auto changes = changes_of_git("read-tree -m -u other");
    constexpr int kFiles = kModified + kDeleted + kAdded;
    ASSERT_EQ(changes.size(), static_cast<std::size_t>(kFiles));

    const auto stored = store(std::move(changes), "SELECT provenance_class, COUNT(*), "
                                                  "min(CASE WHEN provenance_class <> 'vcs' THEN file_path END) "
                                                  "FROM change_event GROUP BY 1");
    EXPECT_EQ(stored, std::vector<std::string>{"vcs|" + std::to_string(kFiles) + "|-"});
}

}  // namespace
}  // namespace kestrune::services::changes
