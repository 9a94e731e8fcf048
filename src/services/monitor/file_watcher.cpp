#include "services/monitor/file_watcher.hpp"

#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/thread.hpp"
#include "logging/log.hpp"
#include "platform/watcher.hpp"
#include "services/monitor/batch_coalesce.hpp"
#include "services/monitor/change_filter.hpp"

namespace kestrune::services::monitor {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::services::file_watcher";
constexpr std::chrono::milliseconds kForwardWait{200};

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

}  // namespace

struct FileWatcher::Shared {
    std::atomic<bool> stop_flag{false};
    std::stop_source stop_loop;
    std::atomic<bool> rescan{false};
};

namespace {

struct LoopState {
    ChangeFilterRoot root;
    std::shared_ptr<SharedIgnore> ignore;
    DebouncePolicy debounce;
    core::Receiver<RawEvent> raw;
    ChangeSender changes;
    std::stop_token stop;
};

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

// False when the change channel is closed (the consumer has ended).
bool flush(std::vector<RawEvent>& batch, LoopState& state) {
    std::vector<RawEvent> taken;
    taken.swap(batch);
    reload_ignore_if_edited(taken, state);
    const auto ignore = state.ignore->get();
    for (const auto& event : coalesce_batch(std::move(taken))) {
        auto change = file_change_from_event(event, state.root, *ignore);
        if (!change) continue;
        if (!state.changes.send(std::move(*change))) return false;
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
        if (auto* end = std::get_if<core::ReceiveEnd>(&received)) {
            if (*end != core::ReceiveEnd::Timeout) return;  // stopped or forwarding side gone
            if (!deadline) continue;
            deadline.reset();
            if (!flush(batch, state)) return;
            continue;
        }
        const auto now = Clock::now();
        if (batch.empty()) first_at = now;
        batch.push_back(std::move(std::get<RawEvent>(received)));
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
    core::Sender<RawEvent> raw;
    std::shared_ptr<FileWatcher::Shared> shared;
};

void run_forwarding(ForwardState state) {
    const auto root = state.watcher->canonical_root();
    for (;;) {
        auto polled = state.watcher->poll(kForwardWait);
        if (polled.watch_limit_reached) log_watch_limit(*polled.watch_limit_reached, root);
        if (polled.overflowed) {
            state.shared->rescan.store(true);
            logging::warn(kTarget, "file watcher queue overflowed; changes were lost and a rescan is needed",
                          {{"root_path", root.string()}});
        }
        if (polled.events.empty()) {
            if (state.shared->stop_flag.load() || state.raw.is_closed()) return;
            continue;
        }
        for (auto& event : polled.events) {
            if (!state.raw.send(std::move(event))) return;  // the event loop has ended
        }
    }
}

}  // namespace

FileWatcher::~FileWatcher() { stop(); }

void FileWatcher::stop() {
    shared_->stop_flag.store(true);
    shared_->stop_loop.request_stop();
}

bool FileWatcher::root_reachable() const { return true; }

bool FileWatcher::take_rescan_request() { return shared_->rescan.exchange(false); }

Result<std::unique_ptr<FileWatcher>> start_file_watcher(FileWatcherSettings settings, ChangeSender changes) {
    auto ignore = std::make_shared<SharedIgnore>(std::move(settings.ignore));
    platform::TreeWatchOptions options;
    options.skip_dir = [ignore](std::string_view relative_dir) { return is_ignored(*ignore->get(), relative_dir, true); };
    auto opened = platform::TreeWatcher::open(settings.root, std::move(options));
    if (!opened) {
        const auto& error = opened.error();
        return fail(AppError::other(fmt::format(
            "{}: {}", error.step == platform::TreeWatcher::OpenStep::Init ? "watcher init failed" : "watcher watch failed",
            error.message)));
    }
    std::unique_ptr<platform::TreeWatcher> watcher = std::move(*opened);
    if (auto limit = watcher->initial_watch_limit_reached()) log_watch_limit(*limit, watcher->canonical_root());
    const std::size_t watches = watcher->watch_count();
    logging::info(kTarget, "file watcher started", {{"root_path", settings.root.string()}});

    auto shared = std::make_shared<FileWatcher::Shared>();
    auto [raw_tx, raw_rx] = core::make_unbounded_channel<RawEvent>();
    LoopState loop{ChangeFilterRoot::of(settings.root, settings.project_id), ignore, settings.debounce,
                   std::move(raw_rx), std::move(changes), shared->stop_loop.get_token()};
    auto started_loop = core::spawn_detached_thread(
        "kestrune-fsevents", core::default_thread_stack_bytes(),
        [loop = std::make_shared<LoopState>(std::move(loop))]() mutable { run_event_loop(std::move(*loop)); });
    if (!started_loop) return fail(started_loop.error());
    auto forward = std::make_shared<ForwardState>(ForwardState{std::move(watcher), std::move(raw_tx), shared});
    auto started_forward = core::spawn_detached_thread("kestrune-fswatch", core::default_thread_stack_bytes(),
                                                       [forward]() mutable { run_forwarding(std::move(*forward)); });
    if (!started_forward) {
        shared->stop_loop.request_stop();  // the loop must not outlive a watcher that never started
        return fail(started_forward.error());
    }
    return std::unique_ptr<FileWatcher>(new FileWatcher(std::move(shared), watches));
}

}  // namespace kestrune::services::monitor
