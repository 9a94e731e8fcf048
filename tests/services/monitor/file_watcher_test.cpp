// The file watcher end to end on a real temporary tree: events in, change records and rescan
// requests out.
#include "services/monitor/file_watcher.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "logging/log.hpp"
#include "services/monitor/content_heard.hpp"
#include "services/monitor/monitor_test_files.hpp"
#include "support/eventually.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::monitor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::write_text;
using Clock = std::chrono::steady_clock;

// Tests compare changes as these plain texts. Equality needs all three members to match, so a
// rename with the right new path and another old_path is unequal, and a row ending in {} matches
// only a change without an old path.
struct Record {
    std::string type;
    std::string path;
    std::optional<std::string> old_path;
    bool operator==(const Record&) const = default;
};

// GoogleTest finds this by argument-dependent lookup when a comparison fails, so it has to stay in
// Record's namespace. {"file_rename", "b.txt", "a.txt"} prints as "file_rename b.txt from a.txt".
std::ostream& operator<<(std::ostream& out, const Record& r) {
    return out << r.type << " " << r.path << (r.old_path ? " from " + *r.old_path : "");
}

// The switch has no default on purpose of coverage: a compiler that warns of unhandled enumerators
// can point here when a reason is added. The return after it serves a value outside the listed
// ones.
std::string reason_text(RescanReason reason) {
    switch (reason) {
        case RescanReason::Overflow: return "overflow";
        case RescanReason::QueueFull: return "queue_full";
        case RescanReason::RootReturned: return "root_returned";
        case RescanReason::FolderMoved: return "folder_moved";
    }
    return "?";
}

// A rescan request reads "rescan <reason>" with its scopes joined by "," as the path.
Record record_of(const WatchedChange& change) {
    // The rescan is looked at first, and the change's own type and paths are then left out of the
    // record. Scopes "src" and "lib" with FolderMoved give {"rescan folder_moved", "src,lib", {}};
    // no scope, or a single empty one, gives an empty path, which the tests read as the whole
    // tree.
    if (change.rescan) {
        std::string scopes;
        for (const auto& scope : change.rescan->scopes) scopes += (scopes.empty() ? "" : ",") + scope;
        return {"rescan " + reason_text(change.rescan->reason), scopes, {}};
    }
    return {std::string(change_type_text(change.change_type)), change.file_path, change.old_file_path};
}

// What the tests may change of a watcher's settings, and of the consumer the tree plays.
struct Tuning {
    // The tests set these members with designated initialisers, which must follow the declaration
    // order, so moving a member here breaks those calls.
    DebouncePolicy debounce{};
    std::size_t raw_queue_limit = kDefaultRawQueueLimit;
    // Short, so that a root deleted and made again is noticed well within the waits of the tests.
    // The stop test raises it to 10 s to show that stopping does not wait for a poll.
    std::chrono::milliseconds root_poll{20};
    // With a small value and nobody receiving, the watcher's event loop soon has to wait for room;
    // several tests rely on that to hold the loop still.
    std::size_t change_capacity = kChangeChannelCapacity;
};

// Owns the temporary folder, a running watcher on it and the receiving end of its change channel.
// A test edits files below at() and reads the outcome with next(), collect() or collect_changes();
// nothing leaves the channel in between, so a test also decides how far the consumer lags.
class WatchedTree {
public:
    // The other constructor has no default arguments, so a call with one or two arguments, such as
    // a braced policy and an ignore text, means this one.
    explicit WatchedTree(DebouncePolicy policy = {}, std::string_view gitignore = "",
                         const std::function<void(const WatchedTree&)>& before = {})
        : WatchedTree(Tuning{.debounce = policy}, gitignore, before) {}
    WatchedTree(Tuning tuning, std::string_view gitignore, const std::function<void(const WatchedTree&)>& before) {
        // The ignore file and `before` come ahead of the watcher's start: their files then exist
        // already and give no records, and build_ignore_set reads the rules just written.
        // receiver_ and watcher_ are still empty at this point, so `before` can use only at() and
        // root().
        if (!gitignore.empty()) write_text(root_ / ".gitignore", gitignore);
        // Both {} and nullptr make an empty std::function, and calling one would throw
        // std::bad_function_call.
        if (before) before(*this);
        auto [tx, rx] = core::make_channel<WatchedChange>(tuning.change_capacity);
        receiver_.emplace(std::move(rx));
        FileWatcherSettings settings{root_.path(), "p1", build_ignore_set(root_.path()), tuning.debounce};
        settings.raw_queue_limit = tuning.raw_queue_limit;
        settings.root_poll = tuning.root_poll;
        auto started = start_file_watcher(std::move(settings), std::move(tx));
        // An ASSERT macro cannot be used in a constructor, so a failed start is only recorded as a
        // failure. watcher_ then stays null, and watcher() must not be called.
        EXPECT_TRUE(started.has_value()) << (started ? "" : started.error().to_string());
        if (started) watcher_ = std::move(*started);
    }
    fs::path at(std::string_view rel) const { return root_ / rel; }
    const fs::path& root() const { return root_.path(); }
    FileWatcher& watcher() { return *watcher_; }
    // Changes sent and not received yet.
    std::size_t queued() const { return receiver_->size(); }

    // What arrives until nothing has come for `quiet`. The tree plays the change consumer: a
    // rescan request's walk starts as soon as it is received.
    std::vector<WatchedChange> collect_changes(std::chrono::milliseconds quiet = 400ms) {
        std::vector<WatchedChange> out;
        for (;;) {
            // The deadline is set anew for each change, so `quiet` counts from the last arrival:
            // changes at 0, 300 and 600 ms with 400 ms of quiet return at about 1,000 ms. It has
            // to be longer than the watcher's own quiet period, or the call returns before the
            // batch is flushed. Any result other than a change ends the collection.
            auto got = receiver_->receive_until(Clock::now() + quiet);
            auto* change = std::get_if<WatchedChange>(&got);
            if (!change) return out;
            EXPECT_EQ(change->project_id, "p1");
            if (change->rescan) {
                EXPECT_EQ(change->rescan->root, root_.path());
                // The callback may be unset. Calling it matters after a full raw queue, where the
                // watcher takes up events again only once the rescan's walk has started.
                if (change->rescan->on_walk_start) change->rescan->on_walk_start();
            } else {
                EXPECT_EQ(change->source, "file_watch");
                EXPECT_FALSE(change->detected_at.empty());
            }
            out.push_back(std::move(*change));
        }
    }
    // Records carry no times and no sequence numbers; a test that needs those uses
    // collect_changes() or next().
    std::vector<Record> collect(std::chrono::milliseconds quiet = 400ms) {
        std::vector<Record> out;
        for (const auto& change : collect_changes(quiet)) out.push_back(record_of(change));
        return out;
    }
    // Takes a single change as it comes, without the checks of collect_changes() and without
    // starting a rescan's walk. An empty result means that no change came within the time given.
    std::optional<WatchedChange> next(std::chrono::milliseconds within) {
        auto got = receiver_->receive_until(Clock::now() + within);
        if (auto* change = std::get_if<WatchedChange>(&got)) return std::move(*change);
        return std::nullopt;
    }

private:
    // Members are destroyed in reverse order: first the watcher, then the receiver, and the folder
    // last, so the tree is not removed under a running watcher.
    testing::TempFolder root_{"fw"};
    std::optional<ChangeReceiver> receiver_;
    std::unique_ptr<FileWatcher> watcher_;
};

// For tests where the order of arrival is not the point. Paths compare byte by byte and a prefix
// comes first: ".claude", ".claude/CLAUDE.md", "src".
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
    // Taken after the last file is made, so the gap measured below can come out slightly shorter
    // than the watcher's own wait. The 90 ms limit therefore has to stay below the default quiet
    // period.
    const auto last_write = Clock::now();
    auto first = tree.next(5s);
    ASSERT_TRUE(first.has_value());
    EXPECT_GE(Clock::now() - last_write, 90ms);  // nothing before the quiet period
    auto rest = tree.collect();
    // next() has already taken one of the fifty.
    EXPECT_EQ(rest.size(), 49u);
    for (const auto& r : rest) EXPECT_EQ(r.type, "file_add");
    EXPECT_LT(Clock::now() - start, 5s);
}

TEST(FileWatcher, NewFilesWrittenInABurstGiveOneAddEachAndShortLivedFilesNone) {
    WatchedTree tree;
    fs::create_directories(tree.at("burst"));
    tree.collect(300ms);
    // Each file is created, written and closed, which inotify reports as several events; one add
    // per file shows that they were folded together.
    for (int i = 0; i < 50; ++i) write_text(tree.at("burst/f" + std::to_string(i) + ".txt"), "x" + std::to_string(i));
    // Made and removed without a pause, so that both events meet in one batch and cancel out.
    // Across two batches the file would rightly show up.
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
    // The pattern is "*.log" and a.LOG is missing from the expected list, so ignore patterns match
    // without regard to case.
    std::ofstream(tree.at("a.LOG"));
    fs::create_directories(tree.at("logs"));
    std::ofstream(tree.at("logs/x.txt"));
    // No pattern written by this test names node_modules; it is dropped all the same.
    fs::create_directories(tree.at("node_modules"));
    std::ofstream(tree.at("node_modules/y.js"));
    // Only the tasks folder and its content count as agent artifacts here: .claude itself and
    // .claude/CLAUDE.md are expected as records.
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
    // A rename into an unwatched folder shows the watcher only the departing half, which has to
    // come out as a delete. Both temporary folders must be on one file system, since rename does
    // not copy between two.
    testing::TempFolder outside("fw-out");
    write_text(tree.at("a.txt"));
    write_text(tree.at("gone.txt"));
    write_text(tree.at("deleted.txt"));
    // Takes the three adds out of the way. Without this pause the adds would share a batch with
    // the acts below, and deleted.txt, made and removed in one batch, would leave no record at
    // all.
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
    // The three writes follow each other at once to fall into one batch: the new rules must be
    // loaded before scratch.tmp, heard after the edit, is filtered.
    write_text(tree.at(".gitignore"), "*.tmp\n");
    write_text(tree.at("scratch.tmp"));
    write_text(tree.at("kept.rs"));
    const auto records = tree.collect();
    for (const auto& r : records) EXPECT_NE(r.path, "scratch.tmp") << r;
    EXPECT_EQ(capture.find("ignore policy reloaded after an ignore-file edit").size(), 1u);
    write_text(tree.at("sub/.gitignore"), "*.rs\n");  // not the root's: no reload
    tree.collect();
    // The capture still holds the first reload, so a count of one means that the nested ignore
    // file added none.
    EXPECT_EQ(capture.find("ignore policy reloaded after an ignore-file edit").size(), 1u);
}

TEST(FileWatcher, AFileWrittenWithoutPauseIsFlushedByTheBatchAgeLimit) {
    // Each round below waits at most 50 ms, less than the 100 ms of quiet, and 10,000 changes are
    // out of reach. That leaves the age limit of 300 ms, due around the sixth or seventh round, to
    // flush the batch.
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
    // Quiet and age are both 10 s, far beyond the one second of collecting, so the five records
    // can arrive only because the fifth file fills the batch.
    WatchedTree tree({.quiet = 10s, .max_age = 10s, .max_batch = 5});
    for (int i = 0; i < 5; ++i) std::ofstream(tree.at("f" + std::to_string(i)));
    EXPECT_EQ(tree.collect(1s).size(), 5u);
}

TEST(FileWatcher, StoppingDropsTheCollectingBatchAndSendsNothingMore) {
    WatchedTree tree({.quiet = 500ms, .max_age = 10s, .max_batch = 10'000});
    std::ofstream(tree.at("before-stop.txt"));
    std::this_thread::sleep_for(100ms);  // time for the watcher to read the write into its batch, still collecting (quiet 500 ms)
    tree.watcher().stop();
    std::ofstream(tree.at("after-stop.txt"));
    // Waits longer than the 500 ms quiet period, so a batch that outlived the stop would show up
    // here.
    EXPECT_TRUE(tree.collect(800ms).empty());
}

// A change read late (as a consumer behind a backlog reads it) learns whether a later write's
// change of its file is coming: a `touch` makes none, nor does another file's write.
TEST(FileWatcher, AChangeKnowsWhetherALaterWriteOfItsFileIsOnItsWay) {
    // makes_a_change counts changes of the whole tree, `later` asks about a.txt alone. Writing
    // another file tells them apart: one change arrives, yet none of it belongs to a.txt.
    struct Case {
        const char* act;
        bool makes_a_change;
        bool later;
    };
    const Case cases[] = {
        {"write", true, true},
        {"touch", false, false},
        {"write another file", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.act);
        WatchedTree tree;
        write_text(tree.at("a.txt"), "one\n");
        auto first = tree.next(5s);
        ASSERT_TRUE(first.has_value());
        ASSERT_EQ(first->file_path, "a.txt");
        ASSERT_TRUE(first->content_heard);
        // The number marks where in the stream of heard events this change stands; the question
        // below is put relative to it.
        ASSERT_NE(first->heard_seq, 0u);
        // Compared as a string_view because == on two const char* would compare addresses instead
        // of text.
        if (c.act == std::string_view("write")) write_text(tree.at("a.txt"), "two\n");
        if (c.act == std::string_view("touch")) {
            ASSERT_EQ(::utimensat(AT_FDCWD, tree.at("a.txt").c_str(), nullptr, 0), 0);  // as `touch` sets the times
        }
        if (c.act == std::string_view("write another file")) write_text(tree.at("b.txt"), "two\n");
        // Collecting first lets the watcher hear the whole act, so the question after it no longer
        // depends on timing.
        const auto after = tree.collect();
        EXPECT_EQ(after.size(), c.makes_a_change ? 1u : 0u) << ::testing::PrintToString(after);
        EXPECT_EQ(first->content_heard->take_and_ask_later(first->abs_path.native(), first->heard_seq),
                  c.later);
    }
}

// The same while the event loop waits for room on a full change channel, which only the consumer
// asking can make: the later write is heard on the thread that reads the kernel's events, so the
// answer needs no fold; a removal heard after it leaves no change of the file to come.
TEST(FileWatcher, AChangeKnowsOfALaterWriteTheLoopCannotTakeInYet) {
    constexpr std::size_t kRoom = 4;
    WatchedTree tree(Tuning{.change_capacity = kRoom}, "", {});
    write_text(tree.at("a.txt"), "one\n");
    auto first = tree.next(5s);
    ASSERT_TRUE(first.has_value());
    ASSERT_EQ(first->file_path, "a.txt");
    const auto later_write_on_its_way = [&] {
        return first->content_heard->take_and_ask_later(first->abs_path.native(), first->heard_seq);
    };
    // Eight files against room for four: nobody receives, so once four changes are queued the loop
    // still holds some it cannot send and takes in nothing further.
    for (std::size_t i = 0; i < 2 * kRoom; ++i) write_text(tree.at("fill" + std::to_string(i) + ".txt"), "x\n");
    ASSERT_TRUE(kestrune::testing::eventually([&] { return tree.queued() == kRoom; }));
    write_text(tree.at("a.txt"), "two\n");
    // The write is heard on another thread, so the answer may need a moment to turn true. The same
    // question is repeated with the same number here and after the removal, so the test relies on
    // asking again giving the current answer.
    EXPECT_TRUE(kestrune::testing::eventually(later_write_on_its_way));
    fs::remove(tree.at("a.txt"));
    EXPECT_TRUE(kestrune::testing::eventually([&] { return !later_write_on_its_way(); }));
}

// The same for the writes many programs make by rename (`sed -i`, `perl -pi`, an editor's atomic
// save, Python's `os.replace`): a file moved onto the path is its new content, and that rename's
// change is on its way. A file moved away and back along its own names leaves nothing to come, so
// the earlier change keeps its claim. Each act is followed by a write of a probe file whose earlier
// change says once it is heard, so that every event of the act was heard before the question.
TEST(FileWatcher, AChangeKnowsOfALaterWriteByRenameTheLoopCannotTakeInYet) {
    constexpr std::size_t kRoom = 4;
    const auto renamed = [](const fs::path& from, const fs::path& to) { fs::rename(from, to); };
    struct Case {
        const char* act;
        std::function<void(const WatchedTree&)> run;
        bool later;
    };
    // What decides is whether the bytes at a.txt end up different from those of the first change.
    // Going away and back under any number of names leaves them alone, while a write made under
    // the other name travels back with the file. b.txt moved onto a.txt and then on to c.txt takes
    // its content along, so no change of a.txt is left to come.
    const Case cases[] = {
        {"written under another name and renamed onto it",
         [&](const WatchedTree& t) {
             write_text(t.at(".a.txt.new"), "two\n");
             renamed(t.at(".a.txt.new"), t.at("a.txt"));
         },
         true},
        {"another file moved onto it", [&](const WatchedTree& t) { renamed(t.at("b.txt"), t.at("a.txt")); }, true},
        {"renamed away and back",
         [&](const WatchedTree& t) {
             renamed(t.at("a.txt"), t.at("a.txt~"));
             renamed(t.at("a.txt~"), t.at("a.txt"));
         },
         false},
        {"renamed along two names and back",
         [&](const WatchedTree& t) {
             renamed(t.at("a.txt"), t.at("x.txt"));
             renamed(t.at("x.txt"), t.at("y.txt"));
             renamed(t.at("y.txt"), t.at("a.txt"));
         },
         false},
        {"renamed away, written there and moved back",
         [&](const WatchedTree& t) {
             renamed(t.at("a.txt"), t.at("x.txt"));
             // This write is the only difference from the plain trip away and back, and it turns
             // the answer from false to true.
             write_text(t.at("x.txt"), "two\n");
             renamed(t.at("x.txt"), t.at("a.txt"));
         },
         true},
        {"another file moved onto it, then moved on",
         [&](const WatchedTree& t) {
             renamed(t.at("b.txt"), t.at("a.txt"));
             renamed(t.at("a.txt"), t.at("c.txt"));
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.act);
        WatchedTree tree(Tuning{.change_capacity = kRoom}, "", {});
        std::map<std::string, WatchedChange> first;
        for (const char* name : {"a.txt", "b.txt", "probe.txt"}) write_text(tree.at(name), "one\n");
        // Keeps the first change of each of the three files, keyed by path, so that questions can
        // be put later with the number each one carried. The channel is drained afterwards, which
        // the fill below needs to reach exactly four.
        while (first.size() < 3) {
            auto change = tree.next(5s);
            ASSERT_TRUE(change.has_value());
            first[change->file_path] = std::move(*change);
        }
        const auto later_write_on_its_way = [&](const std::string& name) {
            const auto& change = first.at(name);
            return change.content_heard->take_and_ask_later(change.abs_path.native(), change.heard_seq);
        };
        for (std::size_t i = 0; i < 2 * kRoom; ++i) write_text(tree.at("fill" + std::to_string(i) + ".txt"), "x\n");
        ASSERT_TRUE(kestrune::testing::eventually([&] { return tree.queued() == kRoom; }));
        c.run(tree);
        write_text(tree.at("probe.txt"), "two\n");
        // Kernel events are read in order, so once the probe's second write is heard, everything
        // the act did has been heard too.
        ASSERT_TRUE(kestrune::testing::eventually([&] { return later_write_on_its_way("probe.txt"); }));
        // Asked once and not retried: for the false cases a retry could pass on an answer given
        // before the act's events were heard.
        EXPECT_EQ(later_write_on_its_way("a.txt"), c.later);
    }
}

// detected_at holds Unix milliseconds as decimal text; std::stoll throws on text that does not
// start with a number, which fails the test.
std::int64_t millis_of(const WatchedChange& change) { return std::stoll(change.detected_at); }

// Uses the system clock since its result is compared with detected_at. The steady Clock used
// elsewhere has no relation to Unix time.
std::int64_t unix_millis_now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds within = 3s) {
    // Polls every 5 ms. The predicate is asked once more after the deadline, so a condition that
    // came true during the last sleep still counts.
    for (const auto end = Clock::now() + within; Clock::now() < end; std::this_thread::sleep_for(5ms)) {
        if (pred()) return true;
    }
    return pred();
}

std::size_t count_of(const std::vector<Record>& records, const Record& wanted) {
    return static_cast<std::size_t>(std::count(records.begin(), records.end(), wanted));
}

// Every way a change can reach the watcher other than a plain edit: each change is recorded once,
// no departure is lost, and what inotify cannot name (a folder's files, lost events, a root that
// went away) comes as a rescan request in line with the records around it.
TEST(FileWatcher, EveryKindOfChangeIsRecordedOnceAndNoDepartureIsLost) {
    testing::TempFolder outside("fw-out");
    write_text(outside / "o.txt");
    std::vector<Record> storm_records;
    // Each file goes f -> r -> s, which is expected as a delete of the first name and a rename
    // from the middle one: f0 gives "file_delete f0" and "file_rename s0 from r0". That makes 400
    // records in the order of the files.
    for (int i = 0; i < 200; ++i) {
        const auto n = std::to_string(i);
        storm_records.push_back({"file_delete", "f" + n, {}});
        storm_records.push_back({"file_rename", "s" + n, "r" + n});
    }
    // The last three members have defaults, so a simple row ends after `expected`. A row with a
    // check still has to fill `expected` and `tuning` by position, if only with {}.
    struct Scenario {
        std::string name;
        std::function<void(const WatchedTree&)> before;  // the tree the watcher starts on
        std::function<void(WatchedTree&)> act;
        std::vector<Record> expected;  // in order; unchecked when `check` is given
        Tuning tuning{};
        // Runs instead of the comparison with `expected`, so it must itself assert whatever the
        // scenario is about. It gets the tree as well, to go on writing and collecting.
        std::function<void(WatchedTree&, std::vector<WatchedChange>, const logging::Capture&)> check{};
        // Has to exceed the scenario's own quiet period: the spinning file uses 1 s of quiet and
        // therefore settles for 3 s.
        std::chrono::milliseconds settle = 400ms;  // collected until nothing came for this long
    };
    const Scenario scenarios[] = {
        {"renamed, then deleted: the old name's departure stays",
         [](const WatchedTree& t) { write_text(t.at("c.txt")); },
         [](WatchedTree& t) {
             fs::rename(t.at("c.txt"), t.at("d.txt"));
             fs::remove(t.at("d.txt"));
         },
         {{"file_delete", "c.txt", {}}, {"file_delete", "d.txt", {}}}},
        {"renamed twice: the first name's departure stays",
         [](const WatchedTree& t) { write_text(t.at("a.txt")); },
         [](WatchedTree& t) {
             // Not joined into one rename from a.txt to c.txt: the batch keeps the last step as
             // the rename and reports the first name as deleted.
             fs::rename(t.at("a.txt"), t.at("b.txt"));
             fs::rename(t.at("b.txt"), t.at("c.txt"));
         },
         {{"file_delete", "a.txt", {}}, {"file_rename", "c.txt", "b.txt"}}},
        {"200 files renamed twice in one window: 200 departures",
         [](const WatchedTree& t) {
             for (int i = 0; i < 200; ++i) write_text(t.at("f" + std::to_string(i)));
         },
         [](WatchedTree& t) {
             for (int i = 0; i < 200; ++i) {
                 const auto n = std::to_string(i);
                 fs::rename(t.at("f" + n), t.at("r" + n));
                 fs::rename(t.at("r" + n), t.at("s" + n));
             }
         },
         storm_records},
        {"a file spun between two names 500 times, and round three: nothing happened",
         [](const WatchedTree& t) { write_text(t.at("spin.txt")); },
         [](WatchedTree& t) {
             // 500 trips of two renames, then 300 of three, and each trip ends at spin.txt. With
             // the whole spin in one batch the file stands where it began, so the expected list is
             // empty.
             for (int i = 0; i < 500; ++i) {
                 fs::rename(t.at("spin.txt"), t.at("spin.b"));
                 fs::rename(t.at("spin.b"), t.at("spin.txt"));
             }
             for (int i = 0; i < 300; ++i) {
                 fs::rename(t.at("spin.txt"), t.at("spin.b"));
                 fs::rename(t.at("spin.b"), t.at("spin.c"));
                 fs::rename(t.at("spin.c"), t.at("spin.txt"));
             }
         },
         {},
         // One batch for the whole spin: a loaded machine may pause the spinning thread past the
         // default quiet period or take longer than the default batch age for all 2,600 renames,
         // and a batch cut in the middle of the spin rightly reports the names of that moment.
         Tuning{.debounce = {.quiet = 1s, .max_age = 60s}},
         {},
         3s},
        {"a folder moved out: a rescan of its place, no row for the folder",
         [](const WatchedTree& t) {
             write_text(t.at("dir/x.txt"));
             write_text(t.at("dir/sub/y.txt"));
         },
         [&outside](WatchedTree& t) { fs::rename(t.at("dir"), outside / "dir"); },
         {{"rescan folder_moved", "dir", {}}}},
        {"a folder deleted: its files' deletes, then a rescan of its place",
         [](const WatchedTree& t) { write_text(t.at("dir/x.txt")); },
         [](WatchedTree& t) { fs::remove_all(t.at("dir")); },
         {{"file_delete", "dir/x.txt", {}}, {"rescan folder_moved", "dir", {}}}},
        {"a folder renamed: a rescan of both places covers the file made in it right after",
         [](const WatchedTree& t) {
             write_text(t.at("keep.txt"));
             write_text(t.at("src/a.rs"));
         },
         [](WatchedTree& t) {
             // The edit comes before the folder's rename and must also come before the rescan in
             // the output. lib/new.rs gets no row of its own, because the request names both "src"
             // and "lib".
             write_text(t.at("keep.txt"), "edited");
             fs::rename(t.at("src"), t.at("lib"));
             write_text(t.at("lib/new.rs"));
         },
         {{"file_modify", "keep.txt", {}}, {"rescan folder_moved", "src,lib", {}}}},
        {"links to a folder, to a file and out of the tree: one add each, under the link's own name",
         [](const WatchedTree& t) {
             write_text(t.at("real/f.txt"));
             write_text(t.at("t.txt"));
         },
         [&outside](WatchedTree& t) {
             // The targets "real" and "t.txt" are relative to the folder the link is in. The
             // watcher must not look through the links: no row such as alias/f.txt is expected.
             fs::create_directory_symlink("real", t.at("alias"));
             fs::create_symlink("t.txt", t.at("t-link"));
             fs::create_directory_symlink(outside.path(), t.at("out-link"));
         },
         {{"file_add", "alias", {}}, {"file_add", "t-link", {}}, {"file_add", "out-link", {}}}},
        {"a temporary file written and renamed over its target: one modify of the target",
         [](const WatchedTree& t) { write_text(t.at("docs/notes.md"), "old"); },
         [](WatchedTree& t) {
             write_text(t.at("docs/.tmpQ7zK2a"), "new");
             // Adds a change of attributes between the write and the rename, as programs that save
             // this way do; it must not lead to a record of its own.
             fs::permissions(t.at("docs/.tmpQ7zK2a"), fs::perms::owner_read | fs::perms::owner_write);
             fs::rename(t.at("docs/.tmpQ7zK2a"), t.at("docs/notes.md"));
         },
         {{"file_modify", "docs/notes.md", {}}}},
        {"the exclude file replaced by a rename: the rules reload before the batch is filtered",
         [](const WatchedTree& t) { write_text(t.at(".git/info/exclude"), "# nothing\n"); },
         [](WatchedTree& t) {
             write_text(t.at(".git/info/exclude.new"), "*.gen\n");
             fs::rename(t.at(".git/info/exclude.new"), t.at(".git/info/exclude"));
             write_text(t.at("a.gen"));
             write_text(t.at("b.txt"));
         },
         {},
         {},
         [](WatchedTree&, std::vector<WatchedChange> changes, const logging::Capture& capture) {
             // Files below .git give no records themselves and a.gen falls under the new rule,
             // which leaves b.txt. A failing ASSERT returns from this lambda only; the loop goes
             // on to the next scenario.
             ASSERT_EQ(changes.size(), 1u);
             EXPECT_EQ(record_of(changes[0]), (Record{"file_add", "b.txt", {}}));
             EXPECT_EQ(capture.find("ignore policy reloaded after an ignore-file edit").size(), 1u);
         }},
        {"a consumer slow to take the records: the times are those of the kernel's reports",
         {},
         [](WatchedTree& t) {
             for (int i = 0; i < 3; ++i) write_text(t.at("slow" + std::to_string(i)));
             std::this_thread::sleep_for(800ms);  // the change channel holds one record meanwhile
         },
         {},
         {.change_capacity = 1},
         [](WatchedTree&, std::vector<WatchedChange> changes, const logging::Capture&) {
             ASSERT_EQ(changes.size(), 3u);
             // With the writes at T, receiving starts at about T+800 and ends after 400 ms of
             // silence, so the limit is at least about T+700. Times taken from the kernel's
             // reports lie near T and pass. The second and third change could be sent only from
             // T+800 on, so times taken at sending would fail.
             const auto read_after = unix_millis_now() - 500;  // the records were taken 800 ms after the writes
             for (const auto& change : changes) EXPECT_LT(millis_of(change), read_after) << change.file_path;
         }},
        {"the raw queue full: one warning, one whole-tree rescan, and watching again once it walks",
         {},
         [](WatchedTree& t) {
             for (int i = 0; i < 500; ++i) write_text(t.at("burst/f" + std::to_string(i)));
             std::this_thread::sleep_for(200ms);  // read and dropped before the rescan's walk starts
         },
         {},
         // The consumer cannot keep up: the loop soon waits for room on the change channel, which
         // nobody takes from until the act is over, so the raw queue fills whatever the threads' pace.
         {.debounce = {.max_batch = 2}, .raw_queue_limit = 4, .change_capacity = 1},
         [](WatchedTree& t, std::vector<WatchedChange> changes, const logging::Capture& capture) {
             std::vector<Record> records;
             for (const auto& change : changes) records.push_back(record_of(change));
             // An empty path stands for the whole tree. How many single records got through before
             // the queue filled depends on the threads' pace, so only the rescan is counted.
             EXPECT_EQ(count_of(records, {"rescan queue_full", "", {}}), 1u);
             EXPECT_EQ(capture.find("file watcher queue overflowed; changes were lost and a rescan is needed").size(), 1u);
             // collect_changes() has called on_walk_start by now, so the watcher takes events
             // again and a new file comes as an ordinary add.
             write_text(t.at("after.txt"));
             EXPECT_EQ(t.collect(), (std::vector<Record>{{"file_add", "after.txt", {}}}));
         }},
        {"the root deleted and made again: unreachable meanwhile, then a whole-tree rescan",
         [](const WatchedTree& t) { write_text(t.at("one.txt")); },
         [](WatchedTree& t) {
             fs::remove_all(t.root());
             // The absence must have been noticed before the folder is made again; otherwise it
             // could come back between two looks and the return would go unseen.
             EXPECT_TRUE(eventually([&] { return !t.watcher().root_reachable(); }));
             fs::create_directory(t.root());
             write_text(t.at("two.txt"), "2");
             EXPECT_TRUE(eventually([&] { return t.watcher().root_reachable(); }));
         },
         {},
         {},
         [](WatchedTree& t, std::vector<WatchedChange> changes, const logging::Capture& capture) {
             std::vector<Record> records;
             for (const auto& change : changes) records.push_back(record_of(change));
             // two.txt, written before the watcher reported the root reachable, has no row: the
             // whole-tree rescan stands for it.
             EXPECT_EQ(records, (std::vector<Record>{{"file_delete", "one.txt", {}}, {"rescan root_returned", "", {}}}));
             EXPECT_EQ(capture.find("project folder went away; watching resumes when it is back").size(), 1u);
             EXPECT_EQ(capture.find("project folder is back; watching resumed").size(), 1u);
             write_text(t.at("three.txt"));
             EXPECT_EQ(t.collect(), (std::vector<Record>{{"file_add", "three.txt", {}}}));
         }},
    };
    for (const auto& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        WatchedTree tree(scenario.tuning, "", scenario.before);
        // Made after the tree, so messages logged while the watcher was starting do not enter the
        // counts.
        logging::Capture capture;
        const auto started_at = unix_millis_now();
        scenario.act(tree);
        auto changes = tree.collect_changes(scenario.settle);
        for (const auto& change : changes) {
            if (change.rescan) continue;
            // No record may carry a time from before the act; the 5 ms leave room for a report
            // time read slightly behind started_at. Rescan requests are left out of this check.
            EXPECT_GE(millis_of(change), started_at - 5) << change.file_path;
        }
        if (scenario.check) {
            // Hands the changes over by move, so the loop over their times has to come first.
            scenario.check(tree, std::move(changes), capture);
            continue;
        }
        std::vector<Record> records;
        for (const auto& change : changes) records.push_back(record_of(change));
        EXPECT_EQ(records, scenario.expected);
    }
}

// The inotify instances this process holds: a watcher's forwarding thread closes its own when it ends.
std::size_t open_inotify_instances() {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        // Linux shows an inotify descriptor in /proc as a link with this text. With an error code
        // passed in, a descriptor that vanished in the meantime yields an empty path, which does
        // not match, instead of an exception.
        if (fs::read_symlink(entry.path(), error).native() == "anon_inode:inotify") ++count;
    }
    return count;
}

TEST(FileWatcher, StoppingEndsTheWaitForAGoneRootAtOnce) {
    // A test runs in a process of its own: no earlier watcher is still closing its instance.
    const auto before = open_inotify_instances();
    // The 10 s poll is far longer than the 1 s allowed at the end, so the test passes only if
    // stop() cuts the wait short.
    WatchedTree tree(Tuning{.root_poll = 10s}, "", nullptr);
    ASSERT_EQ(open_inotify_instances(), before + 1);
    fs::remove_all(tree.root());
    ASSERT_TRUE(eventually([&] { return !tree.watcher().root_reachable(); }));
    tree.watcher().stop();
    // The instance is closed by the forwarding thread, possibly after stop() has returned, hence
    // the repeated look.
    EXPECT_TRUE(eventually([&] { return open_inotify_instances() == before; }, 1s));
}

TEST(FileWatcher, AMissingRootFailsToStart) {
    testing::TempFolder root("fw");
    auto [tx, rx] = make_change_channel();
    // The failure comes back as an error value and no watcher exists; ASSERT_FALSE guards the use
    // of error() below.
    auto started = start_file_watcher({root / "missing", "p1", build_ignore_set(root / "missing"), {}}, std::move(tx));
    ASSERT_FALSE(started.has_value());
    EXPECT_TRUE(started.error().to_string().starts_with("watcher watch failed: ")) << started.error().to_string();
}

}  // namespace
}  // namespace kestrune::services::monitor
