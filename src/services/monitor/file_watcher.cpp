#include "services/monitor/file_watcher.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <unordered_set>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/env_settings.hpp"
#include "core/thread.hpp"
#include "logging/log.hpp"
#include "platform/watcher.hpp"
#include "services/monitor/batch_coalesce.hpp"
#include "services/monitor/change_filter.hpp"
#include "services/monitor/content_heard.hpp"
#include "services/monitor/folder_rescan.hpp"
#include "util/text.hpp"

namespace kestrune::services::monitor {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::services::file_watcher";
constexpr std::chrono::milliseconds kForwardWait{200};
// How soon the forwarding thread tries again to queue a rescan request the full queue refused.
constexpr std::chrono::milliseconds kMarkerRetryWait{10};
// Settings beyond these are typing errors, not wishes.
constexpr std::uint64_t kLongestRootPollMs = 60'000;
constexpr std::uint64_t kLargestRawQueueLimit = 1'000'000;
// Ignore files outside the watched tree: ".git" is never watched, but this one file of it is.
const char* const kLoneIgnoreFile = ".git/info/exclude";

using Clock = std::chrono::steady_clock;
using RawEvent = platform::FsEvent;

// The ignore set in force, shared by the event loop (which replaces it on an ignore-file edit) and
// the forwarding thread (which asks it before watching a new folder).
class SharedIgnore {
public:
    explicit SharedIgnore(IgnoreSet set) : current_(std::make_shared<const IgnoreSet>(std::move(set))) {}
    std::shared_ptr<const IgnoreSet> get() const {
        std::lock_guard lock(mutex_);
        return current_;
    }
    void replace(IgnoreSet set) {
        auto next = std::make_shared<const IgnoreSet>(std::move(set));
        std::lock_guard lock(mutex_);
        current_ = std::move(next);
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const IgnoreSet> current_;
};

void log_watch_limit(std::uint64_t limit, const std::filesystem::path& root) {
    logging::warn(kTarget,
                  "inotify watch limit reached; folders beyond it are not watched (raise it with "
                  "`sysctl fs.inotify.max_user_watches=<larger number>`)",
                  {{"limit", limit}, {"root_path", root.string()}});
}

// Longer than any batch stays open (its age limit), with room for a busy machine.
std::chrono::milliseconds fold_wait_of(const DebouncePolicy& debounce) { return 2 * (debounce.max_age + debounce.quiet); }

}  // namespace

std::size_t raw_queue_limit_setting() {
    return static_cast<std::size_t>(core::env_setting<std::uint64_t>(
        kRawQueueLimitVariable, kDefaultRawQueueLimit, [](std::string_view text) {
            auto limit = core::parse_unsigned_setting(text);
            if (!limit || *limit == 0 || *limit > kLargestRawQueueLimit) return std::optional<std::uint64_t>{};
            return limit;
        }));
}

std::chrono::milliseconds root_poll_setting() {
    return std::chrono::milliseconds(core::env_setting<std::uint64_t>(
        kRootPollVariable, static_cast<std::uint64_t>(kDefaultRootPoll.count()), [](std::string_view text) {
            auto ms = core::parse_unsigned_setting(text);
            if (!ms || *ms == 0 || *ms > kLongestRootPollMs) return std::optional<std::uint64_t>{};
            return ms;
        }));
}

struct FileWatcher::Shared {
    std::atomic<bool> stop_flag{false};
    std::stop_source stop_loop;
    // Wakes the forwarding thread from its wait for a root that went away when the watcher stops.
    std::mutex wake_mutex;
    std::condition_variable wake;
    std::atomic<bool> root_reachable{true};
    // Whole-tree rescans asked for (numbered from 1) and the latest whose walk has started. While
    // the latest walk is still ahead the forwarding thread drops raw events: the walk sees what
    // they did. Only the forwarding thread asks.
    std::atomic<std::uint64_t> rescans_asked{0};
    std::atomic<std::uint64_t> rescans_walking{0};
    // Set with a rescan for lost events until the event loop meets its request in the queue: the
    // loop drops what it holds and what it receives meanwhile.
    std::atomic<bool> drop_held{false};

    bool rescan_ahead() const { return rescans_walking.load() < rescans_asked.load(); }
    // Sleeps for `period`; false when the watcher was stopped first.
    bool sleep_unless_stopped(std::chrono::milliseconds period) {
        std::unique_lock lock(wake_mutex);
        return !wake.wait_for(lock, period, [this] { return stop_flag.load(); });
    }
    void walk_started(std::uint64_t rescan) {
        auto current = rescans_walking.load();
        while (current < rescan && !rescans_walking.compare_exchange_weak(current, rescan)) {
        }
    }
};

namespace {

// A whole-tree rescan the forwarding thread asks for, queued in line with the raw events.
struct RescanMarker {
    RescanReason reason;
    std::uint64_t number;
};

// What the forwarding thread queues for the event loop: a raw event, or a rescan marker.
struct RawItem {
    RawEvent event;
    std::optional<RescanMarker> rescan;
};

// Tells the watcher that the walk of one of its rescans starts: when the request's runner calls
// `on_walk_start`, or when the request is dropped unrun, so that the watcher never stays deaf.
class WalkStartSignal {
public:
    WalkStartSignal(std::weak_ptr<FileWatcher::Shared> shared, std::weak_ptr<ContentHeard> heard, std::uint64_t rescan,
                    std::uint64_t request_seq)
        : shared_(std::move(shared)), heard_(std::move(heard)), rescan_(rescan), request_seq_(request_seq) {}
    ~WalkStartSignal() { signal(); }
    WalkStartSignal(const WalkStartSignal&) = delete;
    WalkStartSignal& operator=(const WalkStartSignal&) = delete;

    void signal() const {
        if (signalled_.exchange(true)) return;
        // Told first: the writes the walk reads are no longer counted once events are taken again.
        if (auto heard = heard_.lock()) heard->rescan_walks(request_seq_);
        if (auto shared = shared_.lock()) shared->walk_started(rescan_);
    }

private:
    std::weak_ptr<FileWatcher::Shared> shared_;
    std::weak_ptr<ContentHeard> heard_;
    std::uint64_t rescan_;
    std::uint64_t request_seq_;  // the request's place among the events read
    mutable std::atomic<bool> signalled_{false};
};

struct LoopState {
    ChangeFilterRoot root;
    std::shared_ptr<SharedIgnore> ignore;
    DebouncePolicy debounce;
    core::Receiver<RawItem> raw;
    ChangeSender changes;
    std::stop_token stop;
    std::shared_ptr<FileWatcher::Shared> shared;
    BatchCoalescer coalescer;
    std::shared_ptr<ContentHeard> heard;
};

WatchedChange rescan_record(const LoopState& state, std::vector<std::string> scopes, RescanReason reason,
                            std::function<void()> on_walk_start) {
    auto request = std::make_shared<RescanRequest>();
    request->root = state.root.root;
    request->scopes = std::move(scopes);
    request->reason = reason;
    request->on_walk_start = std::move(on_walk_start);
    WatchedChange record;
    record.project_id = state.root.project_id;
    record.rescan = std::move(request);
    return record;
}

// Sends `record`, waiting while the change channel is full; the record of heard writes knows when
// the loop waits, as a consumer must then not wait for a fold. False when the channel is closed, or
// `stop` was requested while waiting.
bool send_change(LoopState& state, WatchedChange record, const std::stop_token* stop = nullptr) {
    // A copy is offered first: a refused offer drops the value it was given.
    switch (state.changes.try_send(record)) {
        case core::TrySend::Sent: return true;
        case core::TrySend::Closed: return false;
        case core::TrySend::Full: break;
    }
    state.heard->loop_waits_for_room(true);
    const bool sent = stop ? state.changes.send(std::move(record), *stop) : state.changes.send(std::move(record));
    state.heard->loop_waits_for_room(false);
    return sent;
}

// False when the change channel is closed or the loop was stopped while waiting for room.
bool send_whole_tree_rescan(LoopState& state, const RescanMarker& marker, std::uint64_t marker_seq) {
    // The events not seen may have held an ignore-file edit.
    state.ignore->replace(build_ignore_set(state.root.root));
    auto signal = std::make_shared<const WalkStartSignal>(state.shared, state.heard, marker.number, marker_seq);
    return send_change(state, rescan_record(state, {}, marker.reason, [signal] { signal->signal(); }), &state.stop);
}

// Rebuilds the ignore set when an event of the batch touched one of the root's ignore files; at
// most once per batch, before any event is converted.
void reload_ignore_if_edited(const std::vector<RawEvent>& batch, LoopState& state) {
    for (const auto& event : batch) {
        for (const auto& path : event.paths) {
            if (!is_ignore_policy_file(path, state.root.root) && !is_ignore_policy_file(path, state.root.canonical_root)) continue;
            state.ignore->replace(build_ignore_set(state.root.root));
            logging::info(kTarget, "ignore policy reloaded after an ignore-file edit", {{"root_path", state.root.root.string()}});
            return;
        }
    }
}

// The paths a flush has recorded as gone (deleted, or renamed away) with no arrival recorded
// since. A second departure of such a path tells nothing new: a file spun round several names
// would otherwise give a delete of each name on every turn.
class RecordedDepartures {
public:
    // Whether `change` only repeats a departure already recorded; remembers it otherwise.
    bool repeats(const WatchedChange& change) {
        if (change.change_type == ChangeType::FileDelete) return !gone_.insert(change.file_path).second;
        gone_.erase(change.file_path);
        if (change.change_type == ChangeType::FileRename && change.old_file_path && *change.old_file_path != change.file_path) {
            gone_.insert(*change.old_file_path);
        }
        return false;
    }

private:
    std::unordered_set<std::string> gone_;
};

// A change that reads the file and records what it holds.
bool records_content(const WatchedChange& change) {
    return change.change_type == ChangeType::FileAdd || change.change_type == ChangeType::FileModify ||
           change.change_type == ChangeType::FileRename;
}

// False when the change channel is closed (the consumer has ended).
bool flush(std::vector<RawEvent>& batch, LoopState& state) {
    std::vector<RawEvent> taken;
    taken.swap(batch);
    const std::uint64_t through_seq = taken.empty() ? 0 : taken.back().seq;
    reload_ignore_if_edited(taken, state);
    const auto ignore = state.ignore->get();
    const auto events = state.coalescer.fold(std::move(taken));
    const auto folders = folder_rescan_of(events, state.root.canonical_root, *ignore);
    RecordedDepartures departures;
    std::vector<WatchedChange> records;
    std::vector<std::pair<std::string, std::uint64_t>> writes;
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (folders && i == folders->at) records.push_back(rescan_record(state, folders->scopes, RescanReason::FolderMoved, {}));
        if (is_folder_departure(events[i])) continue;
        if (folders && i > folders->at && lies_in_rescan(events[i], *folders, state.root.canonical_root)) continue;
        auto change = file_change_from_event(events[i], state.root, *ignore);
        if (!change || departures.repeats(*change)) continue;
        if (records_content(*change)) writes.emplace_back(change->abs_path.native(), change->heard_seq);
        change->content_heard = state.heard;
        records.push_back(std::move(*change));
    }
    // Told before the first send: a consumer reading an earlier change of one of these files
    // meanwhile must know that its later write's change is coming.
    state.heard->batch_folded(writes, through_seq);
    for (auto& record : records) {
        if (!send_change(state, std::move(record))) return false;
        // Events were lost meanwhile: the whole-tree rescan on its way covers the rest.
        if (state.shared->drop_held.load()) return true;
    }
    return true;
}

void run_event_loop(LoopState state) {
    std::vector<RawEvent> batch;
    Clock::time_point first_at{};
    std::optional<Clock::time_point> deadline;
    for (;;) {
        const auto wait_until = deadline.value_or(Clock::now() + std::chrono::hours(24));
        auto received = state.raw.receive_until(wait_until, state.stop);
        if (state.shared->drop_held.load()) {
            // Events were lost: what the loop holds goes too, the rescan covers it.
            batch.clear();
            deadline.reset();
            state.coalescer.forget();
        }
        if (auto* end = std::get_if<core::ReceiveEnd>(&received)) {
            if (*end != core::ReceiveEnd::Timeout) return;  // stopped or forwarding side gone
            if (!deadline) continue;
            deadline.reset();
            if (!flush(batch, state)) return;
            continue;
        }
        auto& item = std::get<RawItem>(received);
        if (const auto& marker = item.rescan) {
            // The events before the request travel before it.
            if (!batch.empty() && !flush(batch, state)) return;
            deadline.reset();
            state.shared->drop_held.store(false);
            state.heard->rescan_on_its_way(item.event.seq);
            if (!send_whole_tree_rescan(state, *marker, item.event.seq)) return;
            continue;
        }
        if (state.shared->drop_held.load()) continue;
        const auto now = Clock::now();
        if (batch.empty()) first_at = now;
        batch.push_back(std::move(item.event));
        // The quiet period restarts on every event, but never past the batch's age limit.
        deadline = std::min(now + state.debounce.quiet, first_at + state.debounce.max_age);
        if (batch.size() >= state.debounce.max_batch) {
            deadline.reset();
            if (!flush(batch, state)) return;
        }
    }
}

struct ForwardState {
    std::unique_ptr<platform::TreeWatcher> watcher;
    core::Sender<RawItem> raw;
    std::shared_ptr<FileWatcher::Shared> shared;
    std::chrono::milliseconds root_poll;
    // A rescan request the full queue could not take yet.
    std::optional<RescanMarker> marker_due;
    std::shared_ptr<ContentHeard> heard;
    // The number of the last event read (or rescan request queued).
    std::uint64_t last_seq = 0;
};

// A create or data change of one file, whose change reads it.
bool is_write(const RawEvent& event) {
    return (event.kind == platform::FsEventKind::Create || event.kind == platform::FsEventKind::ModifyData) &&
           event.paths.size() == 1 && !event.is_dir;
}

// A file moved from one name onto another: a write of the target by rename, as `sed -i` makes.
bool is_file_rename(const RawEvent& event) {
    return event.kind == platform::FsEventKind::Rename && event.paths.size() == 2 && !event.is_dir;
}

// The file whose content the event writes, when it writes one.
const std::filesystem::path* written_file(const RawEvent& event) {
    if (is_write(event)) return &event.paths.front();
    if (is_file_rename(event)) return &event.paths.back();
    return nullptr;
}

// Notes a raw event for the loop before it is queued, so that the event loop cannot fold it first.
void note_heard(ForwardState& state, const RawEvent& event) {
    if (is_write(event)) {
        state.heard->heard_write(event.paths.front().native(), event.seq);
    } else if (is_file_rename(event)) {
        state.heard->heard_rename(event.paths.front().native(), event.paths.back().native(), event.seq);
    } else if ((event.kind == platform::FsEventKind::Remove || event.kind == platform::FsEventKind::Rename) &&
               !event.paths.empty()) {
        state.heard->heard_departure(event.paths.front().native());
    }
}

// Asks for a whole-tree rescan, unless one is still ahead of its walk: that walk covers this too.
void ask_for_rescan(ForwardState& state, RescanReason reason) {
    auto& shared = *state.shared;
    if (shared.rescan_ahead()) return;
    if (reason != RescanReason::RootReturned) {
        shared.drop_held.store(true);
        logging::warn(kTarget, "file watcher queue overflowed; changes were lost and a rescan is needed",
                      {{"root_path", state.watcher->canonical_root().string()}});
    }
    const auto number = shared.rescans_asked.load() + 1;
    shared.rescans_asked.store(number);
    state.marker_due = RescanMarker{reason, number};
}

// False when the event loop has ended.
bool queue_due_marker(ForwardState& state) {
    if (!state.marker_due) return true;
    RawEvent numbered{platform::FsEventKind::Create, {}};
    const std::uint64_t seq = state.last_seq + 1;
    numbered.seq = seq;
    const auto queued = state.raw.try_send(RawItem{std::move(numbered), state.marker_due});
    if (queued == core::TrySend::Sent) state.last_seq = seq;
    if (queued == core::TrySend::Closed) return false;
    if (queued == core::TrySend::Sent) state.marker_due.reset();
    return true;
}

// The root went away: waits for it to come back and watches it again. False when the watcher was
// stopped (or its event loop ended) first.
bool await_root(ForwardState& state) {
    auto& shared = *state.shared;
    const std::string root = state.watcher->canonical_root().string();
    shared.root_reachable.store(false);
    logging::warn(kTarget, "project folder went away; watching resumes when it is back", {{"root_path", root}});
    const auto cap = std::max(kRootPollCap, state.root_poll);
    for (auto wait = state.root_poll;; wait = std::min(wait * 2, cap)) {
        if (!shared.sleep_unless_stopped(wait) || state.raw.is_closed()) return false;
        if (state.watcher->rewatch()) break;
    }
    shared.root_reachable.store(true);
    logging::info(kTarget, "project folder is back; watching resumed", {{"root_path", root}});
    ask_for_rescan(state, RescanReason::RootReturned);
    return true;
}

void run_forwarding(ForwardState state) {
    const auto root = state.watcher->canonical_root();
    for (;;) {
        if (state.shared->stop_flag.load() || !queue_due_marker(state)) return;
        auto polled = state.watcher->poll(state.marker_due ? kMarkerRetryWait : kForwardWait);
        if (polled.watch_limit_reached) log_watch_limit(*polled.watch_limit_reached, root);
        if (polled.overflowed) ask_for_rescan(state, RescanReason::Overflow);
        for (auto& event : polled.events) {
            event.seq = ++state.last_seq;
            if (state.shared->rescan_ahead()) {
                // Dropped: the rescan's walk sees what they did.
                if (const auto* written = written_file(event)) state.heard->dropped_for_rescan(written->native(), event.seq);
                continue;
            }
            note_heard(state, event);
            const auto queued = state.raw.try_send(RawItem{std::move(event), std::nullopt});
            if (queued == core::TrySend::Closed) return;  // the event loop has ended
            if (queued == core::TrySend::Full) ask_for_rescan(state, RescanReason::QueueFull);
        }
        if (polled.root_gone && !await_root(state)) return;
        if (polled.events.empty() && state.raw.is_closed()) return;
    }
}

}  // namespace

FileWatcher::~FileWatcher() { stop(); }

void FileWatcher::stop() {
    shared_->stop_flag.store(true);
    shared_->stop_loop.request_stop();
    {
        std::lock_guard lock(shared_->wake_mutex);  // a sleeper between its test and its wait still wakes
    }
    shared_->wake.notify_all();
}

bool FileWatcher::root_reachable() const { return shared_->root_reachable.load(); }

Result<std::unique_ptr<FileWatcher>> start_file_watcher(FileWatcherSettings settings, ChangeSender changes) {
    auto ignore = std::make_shared<SharedIgnore>(std::move(settings.ignore));
    platform::TreeWatchOptions options;
    options.skip_dir = [ignore](std::string_view relative_dir) {
        // Ignore rules are texts: a folder name that is not UTF-8 is matched by its lossy form.
        if (util::text::is_valid_utf8(relative_dir)) return is_ignored(*ignore->get(), relative_dir, true);
        return is_ignored(*ignore->get(), util::text::to_utf8_lossy(relative_dir), true);
    };
    options.lone_files = {kLoneIgnoreFile};
    auto opened = platform::TreeWatcher::open(settings.root, std::move(options));
    if (!opened) {
        const auto& error = opened.error();
        return fail(AppError::other(fmt::format(
            "{}: {}", error.step == platform::TreeWatcher::OpenStep::Init ? "watcher init failed" : "watcher watch failed",
            error.message)));
    }
    std::unique_ptr<platform::TreeWatcher> watcher = std::move(*opened);
    if (auto limit = watcher->initial_watch_limit_reached()) log_watch_limit(*limit, watcher->canonical_root());
    logging::info(kTarget, "file watcher started", {{"root_path", settings.root.string()}});

    auto shared = std::make_shared<FileWatcher::Shared>();
    auto [raw_tx, raw_rx] = core::make_channel<RawItem>(settings.raw_queue_limit);
    LoopState loop{ChangeFilterRoot::of(settings.root, settings.project_id),
                   ignore,
                   settings.debounce,
                   std::move(raw_rx),
                   std::move(changes),
                   shared->stop_loop.get_token(),
                   shared,
                   BatchCoalescer(settings.debounce.quiet),
                   std::make_shared<ContentHeard>(fold_wait_of(settings.debounce))};
    auto heard = loop.heard;
    auto started_loop = core::spawn_detached_thread(
        "kestrune-fsevents", core::default_thread_stack_bytes(),
        [loop = std::make_shared<LoopState>(std::move(loop)), root = settings.root.string()]() mutable {
            const auto heard = loop->heard;
            run_event_loop(std::move(*loop));
            heard->loop_ended();
            // Its sender is gone with the loop: nothing this watcher saw is recorded from here on.
            logging::info(kTarget, "file watcher stopped", {{"root_path", root}});
        });
    if (!started_loop) return fail(started_loop.error());
    auto forward = std::make_shared<ForwardState>(
        ForwardState{std::move(watcher), std::move(raw_tx), shared, settings.root_poll, std::nullopt, std::move(heard)});
    auto started_forward = core::spawn_detached_thread("kestrune-fswatch", core::default_thread_stack_bytes(),
                                                       [forward]() mutable { run_forwarding(std::move(*forward)); });
    if (!started_forward) {
        shared->stop_loop.request_stop();  // the loop must not outlive a watcher that never started
        return fail(started_forward.error());
    }
    return std::unique_ptr<FileWatcher>(new FileWatcher(std::move(shared)));
}

}  // namespace kestrune::services::monitor
