/*
 * Tells whether git was at work near a given moment. Folder watches on the git dirs push signals
 * into a bounded channel for a detached thread, and queries read the lock holds and activity times
 * kept in a shared state under its mutex. A git dir's position in the list identifies it in the
 * watch tags, the path forms and the lock holds; the first is the main one. Stopping destroys the
 * watcher, which lets the thread end, while the state can still be queried.
 */
#include "services/vcs/vcs_witness.hpp"

#include <git2.h>

#include <algorithm>
#include <thread>

#include "core/thread.hpp"
#include "logging/log.hpp"
#include "platform/dir_watch.hpp"
#include "services/vcs/git_support.hpp"
#include "services/vcs/linked_worktrees.hpp"
#include "services/vcs/repo_paths.hpp"
#include "services/vcs/vcs_witness_events.hpp"

namespace kestrune::services::vcs {

namespace {

constexpr std::string_view kLogTarget = "kestrune_lib::services::vcs_witness";

// Whether one index.lock hold covers a change seen at t that may have happened as early as
// earliest. The hold is changeable because the first look at an overlong open one marks it as
// warned about.
bool counts(WitnessState& state, LockHold& hold, Instant t, Instant earliest) {
    if (hold.acquired > t + kReaderSkew) return false;
    const auto held_for = t - hold.acquired;
    // Example: a lock held from second 100 to 101 and a change seen at 105 that may date from
    // 100.5. With a cap of at least 5 s it counts, as 100.5 lies before the release; judged by 105
    // alone it would need a skew above 4 s.
    if (hold.released) return held_for <= kMaxLockHold && earliest < *hold.released + kReaderSkew;
    if (held_for <= kMaxLockHold) return true;
    if (!hold.stale_warned) {
        hold.stale_warned = true;
        const std::string git_dir = hold.git_dir < state.git_dirs.size() ? state.git_dirs[hold.git_dir].string() : "?";
        logging::warn(kLogTarget, "vcs witness: index.lock held past the cap; treated as stale",
                      {{"git_dir", git_dir}, {"max_hold_secs", kMaxLockHold.count()}});
    }
    return false;
}

// Watches one git dir under its index; a failure is logged and leaves the others watched.
bool watch_git_dir(platform::DirWatcher& watcher, const std::filesystem::path& git_dir, std::size_t index) {
    if (auto watched = watcher.watch(git_dir, false, index); !watched) {
        logging::warn(kLogTarget, "vcs witness: gitdir not watched",
                      {{"git_dir", git_dir.string()}, {"error", watched.error().to_string()}});
        return false;
    }
    if (index != 0) return true;
    // Branch moves of the main repository show under refs/heads, not in the git dir itself.
    const auto heads = git_dir / "refs" / "heads";
    std::error_code ec;
    if (std::filesystem::is_directory(heads, ec)) {
        // Tagged 0 as well, so branch moves are reported for the main git dir. A failure here
        // still leaves that git dir counted as watched.
        if (auto watched = watcher.watch(heads, true, 0); !watched) {
            logging::warn(kLogTarget, "vcs witness: refs/heads not watched",
                          {{"path", heads.string()}, {"error", watched.error().to_string()}});
        }
    }
    return true;
}

// The folder watcher whose handler only offers signals to the channel and never waits.
Result<std::unique_ptr<platform::DirWatcher>> create_watcher(const std::shared_ptr<WitnessSignals>& signals,
                                                             const std::shared_ptr<std::atomic<bool>>& overflowed) {
    auto sender = std::make_shared<WitnessSignals::Sender>(signals);
    auto handler = [sender, overflowed](const Result<platform::DirEvent>& event) {
        const std::size_t index = event ? event->tag : 0;
        // Lost kernel events may concern any git dir: the thread rescans them all.
        if (event && event->rescan) overflowed->store(true);
        // A full channel loses this signal, so the flag asks for the same rescan as lost kernel
        // events.
        if (!sender->try_send(WitnessSignal{event, WitnessClock::now(), index})) overflowed->store(true);
    };
    return platform::DirWatcher::create(std::move(handler));
}

}  // namespace

bool activity_near(WitnessState& state, Instant t, std::optional<Instant> happened_after) {
    const Instant earliest = std::min(t, happened_after.value_or(t));
    bool counted = false;
    // Every hold is visited, so a stale one is warned about even when another already counts.
    for (auto& hold : state.holds) counted = counts(state, hold, t, earliest) || counted;
    if (counted) return true;
    for (const Instant event : state.activity) {
        // Activity between earliest and t gives a negative difference and counts too; activity
        // after t does not.
        if (event <= t && earliest - event <= kActivityWindow) return true;
    }
    return false;
}

// Finds the first open hold worth waiting for: not given up on before and not older than the cap.
// The pointer leads into the state, so it may be used only while the caller keeps the state
// locked.
LockHold* open_hold_to_wait_for(WitnessState& state, Instant now) {
    for (auto& hold : state.holds) {
        if (hold.released || hold.outwaited || hold.acquired > now || now - hold.acquired > kMaxLockHold) continue;
        return &hold;
    }
    return nullptr;
}

VcsWitness::VcsWitness(SharedState state, std::unique_ptr<platform::DirWatcher> watcher)
    : state_(std::move(state)), watcher_(std::move(watcher)) {}

VcsWitness::~VcsWitness() { stop(); }

bool VcsWitness::activity_near(Instant t, std::optional<Instant> happened_after) const {
    auto guard = state_->lock_ignoring_poison();
    return vcs::activity_near(*guard, t, happened_after);
}

// Polls the state until no hold is left to wait for or the limit runs out, sleeping with the mutex
// free so that a release can be recorded meanwhile. True means that it slept at least once, not
// that the lock was released.
bool VcsWitness::wait_while_index_locked(std::chrono::milliseconds limit, std::chrono::milliseconds settle) const {
    constexpr std::chrono::milliseconds kPoll{20};
    const Instant give_up = WitnessClock::now() + limit;
    bool waited = false;
    for (;;) {
        const Instant now = WitnessClock::now();
        {
            auto guard = state_->lock_ignoring_poison();
            LockHold* hold = open_hold_to_wait_for(*guard, now);
            if (hold == nullptr) break;
            if (now >= give_up) {
                // Later calls then pass over this hold instead of waiting out the limit again.
                hold->outwaited = true;
                logging::debug(kLogTarget, "vcs witness: index.lock still held; changes judged without waiting",
                               {{"waited_ms", limit.count()}});
                return waited;
            }
        }
        waited = true;
        std::this_thread::sleep_for(kPoll);
    }
    if (waited) std::this_thread::sleep_for(settle);
    return waited;
}

std::optional<std::string> VcsWitness::last_head() const {
    auto guard = state_->lock_ignoring_poison();
    return guard->last_head;
}

void VcsWitness::stop() {
    std::unique_ptr<platform::DirWatcher> taken;
    {
        std::lock_guard lock(watcher_mutex_);
        // Swapping under the mutex gives the watcher to one caller only; a second stop, such as
        // the destructor's, finds null and does nothing.
        taken.swap(watcher_);
    }
    // Destroying the watcher releases the channel's sender; the thread drains the channel and ends.
    taken.reset();
}

// Compares resolved forms, so a folder reached through a link is not listed twice; a path that
// cannot be resolved is compared as given.
void add_git_dir(std::vector<std::filesystem::path>& git_dirs, const std::filesystem::path& path) {
    const std::filesystem::path form = resolved_path(path).value_or(path);
    for (const auto& known : git_dirs) {
        if (resolved_path(known).value_or(known) == form) return;
    }
    git_dirs.push_back(form);
}

std::optional<std::string> head_commit_id(const std::filesystem::path& path) {
    auto repo = git::open_exact(path);
    if (!repo) return std::nullopt;
    git_object* peeled = nullptr;
    if (git_revparse_single(&peeled, repo->get(), "HEAD^{commit}") != 0) return std::nullopt;
    // The id lies inside the object, so its text is taken before the object is freed.
    const std::string hex = git::to_commit_id(*git_object_id(peeled)).hex();
    git_object_free(peeled);
    return hex;
}

Result<std::shared_ptr<VcsWitness>> spawn_vcs_witness(std::vector<std::filesystem::path> git_dirs) {
    auto state = std::make_shared<core::PoisonMutex<WitnessState>>();
    state->lock_ignoring_poison()->git_dirs = git_dirs;
    auto signals = std::make_shared<WitnessSignals>(kWitnessSignalCapacity);
    auto overflowed = std::make_shared<std::atomic<bool>>(false);

    auto watcher = create_watcher(signals, overflowed);
    std::size_t watched = 0;
    // A dir that cannot be watched keeps its place, so the indexes of the later ones still match
    // their tags.
    for (std::size_t i = 0; i < git_dirs.size(); ++i) {
        if (!watcher) {
            logging::warn(kLogTarget, "vcs witness: gitdir not watched",
                          {{"git_dir", git_dirs[i].string()}, {"error", watcher.error().to_string()}});
        } else if (watch_git_dir(**watcher, git_dirs[i], i)) {
            ++watched;
        }
    }
    // Also covers an empty list and a watcher that could not be created, so front() and *watcher
    // below are valid.
    if (watched == 0) return fail(AppError::other("vcs witness: no gitdir could be watched"));
    // Read after the watches are in place: a branch move before this read is in the value, and a
    // later one can still raise a signal.
    state->lock_ignoring_poison()->last_head = head_commit_id(git_dirs.front());

    std::vector<GitDirForms> forms;
    for (const auto& dir : git_dirs) {
        GitDirForms dir_forms{dir};
        if (auto canonical = resolved_path(dir); canonical && *canonical != dir) dir_forms.push_back(*canonical);
        forms.push_back(std::move(dir_forms));
    }
    // The thread gets its own shared references, so it may outlive the witness while it drains the
    // channel.
    auto spawned = core::spawn_detached_thread(kWitnessThreadName, core::default_thread_stack_bytes(),
                                               [signals, forms = std::move(forms), state, overflowed]() mutable {
                                                   vcs_witness_thread(std::move(signals), std::move(forms),
                                                                      std::move(state), std::move(overflowed));
                                               });
    if (!spawned) return fail(std::move(spawned.error()));
    return std::make_shared<VcsWitness>(std::move(state), std::move(*watcher));
}

std::shared_ptr<VcsWitness> start_vcs_witness(const std::filesystem::path& root, const std::string& project_id) {
    auto repo = git::open_exact(root);
    if (!repo) {
        logging::info(kLogTarget, "vcs witness not started: root is not a git repository", {{"project_id", project_id}});
        return nullptr;
    }
    std::vector<std::filesystem::path> git_dirs;
    // Goes first because index 0 gets the refs/heads watch and supplies the last head.
    add_git_dir(git_dirs, git::git_dir(repo->get()));
    for (const auto& worktree : linked_worktree_paths(repo->get())) {
        if (git_dirs.size() >= kMaxWitnessGitDirs) break;
        auto linked = git::open_exact(worktree);
        if (!linked) {
            logging::warn(kLogTarget, "vcs witness: worktree skipped",
                          {{"worktree", worktree.string()}, {"error", linked.error().payload_text()}});
            continue;
        }
        add_git_dir(git_dirs, git::git_dir(linked->get()));
    }
    repo->reset();
    auto witness = spawn_vcs_witness(std::move(git_dirs));
    if (!witness) {
        logging::warn(kLogTarget, "vcs witness failed to start",
                      {{"project_id", project_id}, {"error", witness.error().to_string()}});
        return nullptr;
    }
    return std::move(*witness);
}

bool vcs_activity_near(const VcsWitness& witness, Instant t, std::optional<Instant> happened_after) {
    return witness.activity_near(t, happened_after);
}

void stop_vcs_witness(VcsWitness& witness) { witness.stop(); }

// The returned copy keeps the witness alive for the caller even if the slot is refilled meanwhile.
std::shared_ptr<VcsWitness> VcsWitnessSlot::get() const {
    std::lock_guard lock(mutex_);
    return witness_;
}

void VcsWitnessSlot::set(std::shared_ptr<VcsWitness> witness) {
    std::shared_ptr<VcsWitness> previous;
    {
        std::lock_guard lock(mutex_);
        // Dropping the last reference stops the witness; done under the lock, it would make get
        // wait for that.
        previous = std::exchange(witness_, std::move(witness));
    }
    // The previous reference is dropped outside the slot's lock.
}

void set_vcs_witness_slot(VcsWitnessSlot& slot, std::shared_ptr<VcsWitness> witness) { slot.set(std::move(witness)); }

}  // namespace kestrune::services::vcs
