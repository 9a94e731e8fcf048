/*
 * Turns raw folder events from the watched git dirs into lock holds and activity instants in the
 * shared `WitnessState`. Each round of the thread drains the queued signals, has `observe_signal`
 * translate them into observations, applies these under the state lock, and resolves HEAD again if
 * a signal hinted that it moved. A final sweep compares the open holds with the disk. Events can
 * be late or lost, so the lock file itself is consulted wherever an event alone does not settle
 * the matter. Disk reads happen outside the state lock, so callers asking about activity do not
 * wait for them.
 */
#include "services/vcs/vcs_witness_events.hpp"

#include <algorithm>
#include <string_view>

#include "logging/log.hpp"

namespace kestrune::services::vcs {

namespace {

constexpr std::string_view kLogTarget = "kestrune_lib::services::vcs_witness::events";
constexpr std::string_view kIndexLock = "index.lock";

// Every entry of `forms` needs at least one path, since the first is used unchecked. An index out
// of range or a failed lookup counts as no lock.
bool lock_file_exists(const std::vector<GitDirForms>& forms, std::size_t git_dir) {
    std::error_code ec;
    return git_dir < forms.size() && std::filesystem::exists(forms[git_dir].front() / kIndexLock, ec);
}

WitnessObservation lock_state(const std::vector<GitDirForms>& forms, std::size_t git_dir, Instant at) {
    return WitnessObservation{lock_file_exists(forms, git_dir) ? WitnessObservation::Kind::LockPresent
                                                               : WitnessObservation::Kind::LockGone,
                              git_dir, at};
}

// The components of `path` below the git dir (under any of its forms); empty when it lies outside
// or is the git dir itself.
std::vector<std::string> relative_components(const std::filesystem::path& path, const GitDirForms& forms) {
    const std::string& text = path.native();
    for (const auto& form : forms) {
        const std::string& prefix = form.native();
        // The slash test keeps siblings out: with the form "/r/.git", "/r/.github/x" starts with
        // the prefix but has 'h' where the separator must be.
        if (text.size() <= prefix.size() + 1 || !text.starts_with(prefix) || text[prefix.size()] != '/') continue;
        std::vector<std::string> parts;
        std::size_t pos = prefix.size() + 1;
        // For "/r/.git/refs/heads/main" the prefix has 7 characters, so the scan starts at 8 and
        // yields "refs", "heads", "main". Doubled or trailing slashes add no empty parts.
        while (pos <= text.size()) {
            const std::size_t slash = std::min(text.find('/', pos), text.size());
            if (slash > pos) parts.emplace_back(text.substr(pos, slash - pos));
            pos = slash + 1;
        }
        return parts;
    }
    return {};
}

// What a change of "index.lock" says, by the event's kind and the path's place in a rename pair.
std::optional<WitnessObservation::Kind> lock_observation(platform::DirEvent::Kind kind, std::size_t position,
                                                         const std::vector<GitDirForms>& forms, std::size_t git_dir) {
    using Kind = platform::DirEvent::Kind;
    using Obs = WitnessObservation::Kind;
    switch (kind) {
        case Kind::Create:
        case Kind::MovedIn: return Obs::LockPresent;
        case Kind::MovedOut:
        case Kind::Remove: return Obs::LockGone;
        // The first path of a rename pair is the old name, the second the new one. Git finishes an
        // index update by renaming "index.lock" to "index", which arrives here as position 0 and
        // ends the hold.
        case Kind::Renamed: return position == 0 ? Obs::LockGone : Obs::LockPresent;
        case Kind::Data:
        case Kind::Metadata:
        case Kind::Written:
            // Such an event may be read after the lock has already gone, so it opens a hold only
            // if the file is still there. Otherwise it says nothing, and the removal event or the
            // sweep does the closing.
            if (lock_file_exists(forms, git_dir)) return Obs::LockPresent;
            return std::nullopt;
    }
    return std::nullopt;
}

bool is_state_entry(std::string_view name) {
    return name == "ORIG_HEAD" || name == "MERGE_HEAD" || name == "rebase-merge" || name == "rebase-apply";
}

void push_activity(WitnessState& state, Instant at) {
    // Room is made before the append, so the queue never exceeds the cap. An entry exactly as old
    // as the memory time still stays.
    while (!state.activity.empty() && (state.activity.front() + kWitnessMemory < at ||
                                       state.activity.size() >= kMaxWitnessEntries)) {
        state.activity.pop_front();
    }
    state.activity.push_back(at);
}

void open_hold(WitnessState& state, std::size_t git_dir, Instant at) {
    const bool already_open = std::any_of(state.holds.begin(), state.holds.end(), [&](const LockHold& hold) {
        return hold.git_dir == git_dir && !hold.released;
    });
    // Create and write events for one lock both report it present; keeping the first hold
    // preserves the earliest acquisition time and at most one open hold per git dir.
    if (already_open) return;
    std::erase_if(state.holds, [&](const LockHold& hold) { return hold.released && *hold.released + kWitnessMemory < at; });
    if (state.holds.size() >= kMaxWitnessEntries) {
        // Released holds go first; open ones (at most one per git dir) stay while any can.
        auto released = std::find_if(state.holds.begin(), state.holds.end(), [](const LockHold& hold) { return hold.released.has_value(); });
        state.holds.erase(released != state.holds.end() ? released : state.holds.begin());
    }
    state.holds.push_back(LockHold{at, std::nullopt, git_dir, false});
}

void close_hold(WitnessState& state, std::size_t git_dir, Instant at) {
    for (auto hold = state.holds.rbegin(); hold != state.holds.rend(); ++hold) {
        if (hold->git_dir == git_dir && !hold->released) {
            // Never earlier than the acquisition: a hold taken at 10.2 s with a release stamped
            // 10.1 s becomes an empty interval at 10.2 s. With no open hold for the dir, the call
            // changes nothing.
            hold->released = std::max(hold->acquired, at);
            return;
        }
    }
}

// Closes holds whose lock file is gone although no event said so (a lost removal).
void sweep_stale_holds(const std::vector<GitDirForms>& forms, VcsWitness::SharedState& state) {
    std::vector<std::size_t> open_dirs;
    {
        // The open dirs are copied out so that the file checks below run without the lock.
        auto guard = state->lock_ignoring_poison();
        for (const auto& hold : guard->holds) {
            if (!hold.released) open_dirs.push_back(hold.git_dir);
        }
    }
    std::vector<std::size_t> gone;
    for (const std::size_t dir : open_dirs) {
        if (!lock_file_exists(forms, dir)) gone.push_back(dir);
    }
    if (gone.empty()) return;
    // The true removal time is unknown, so the hold ends at the moment its absence was noticed,
    // somewhat late rather than too early.
    const Instant now = WitnessClock::now();
    auto guard = state->lock_ignoring_poison();
    for (const std::size_t dir : gone) close_hold(*guard, dir, now);
}

}  // namespace

bool observe_signal(const WitnessSignal& signal, const std::vector<GitDirForms>& forms,
                    std::vector<WitnessObservation>& out) {
    using Obs = WitnessObservation::Kind;
    if (!signal.event) {
        logging::debug(kLogTarget, "vcs witness: watcher error ignored", {{"error", signal.event.error().to_string()}});
        return false;
    }
    const bool main_dir = signal.git_dir == 0;
    const platform::DirEvent& event = *signal.event;
    // A rescan means events were lost: git is assumed active, the lock is read from disk, and for
    // the main dir HEAD is looked up again.
    if (event.rescan) {
        out.push_back(WitnessObservation{Obs::GitActivity, signal.git_dir, signal.at});
        if (signal.git_dir < forms.size()) out.push_back(lock_state(forms, signal.git_dir, signal.at));
        return main_dir;
    }
    if (signal.git_dir >= forms.size()) return false;
    bool head_moved = false;
    for (std::size_t position = 0; position < event.paths.size(); ++position) {
        const auto parts = relative_components(event.paths[position], forms[signal.git_dir]);
        if (parts.empty()) continue;
        // Only an "index.lock" directly in the git dir counts; a branch ref of that name lies
        // deeper and is handled below.
        if (parts.size() == 1 && parts[0] == kIndexLock) {
            if (auto kind = lock_observation(event.kind, position, forms, signal.git_dir)) {
                out.push_back(WitnessObservation{*kind, signal.git_dir, signal.at});
            }
        } else if (parts[0] == "HEAD") {
            out.push_back(WitnessObservation{Obs::GitActivity, signal.git_dir, signal.at});
            head_moved = true;
        } else if (is_state_entry(parts[0])) {
            out.push_back(WitnessObservation{Obs::GitActivity, signal.git_dir, signal.at});
        } else if ((parts.size() >= 2 && parts[0] == "refs" && parts[1] == "heads") ||
                   (parts.size() == 1 && parts[0] == "packed-refs")) {
            // A ref change alone is not recorded as activity, since it may concern another branch.
            // It only prompts a HEAD lookup, and `record_head` adds an instant if the commit
            // differs.
            head_moved = true;
        }
    }
    return head_moved && main_dir;
}

void apply_observations(WitnessState& state, const std::vector<WitnessObservation>& observations) {
    // Order matters: "gone" followed by "present" in one batch closes the old hold and opens a new
    // one, while the reverse would leave none open.
    for (const auto& observation : observations) {
        switch (observation.kind) {
            case WitnessObservation::Kind::LockPresent: open_hold(state, observation.git_dir, observation.at); break;
            case WitnessObservation::Kind::LockGone: close_hold(state, observation.git_dir, observation.at); break;
            case WitnessObservation::Kind::GitActivity: push_activity(state, observation.at); break;
        }
    }
}

void record_head(WitnessState& state, std::optional<std::string> head, Instant moved_at) {
    // Two missing values compare equal, so a HEAD that still resolves to nothing adds no activity,
    // whereas a first commit does.
    if (head == state.last_head) return;
    state.last_head = std::move(head);
    push_activity(state, moved_at);
}

void vcs_witness_thread(std::shared_ptr<WitnessSignals> signals, std::vector<GitDirForms> forms,
                        VcsWitness::SharedState state, std::shared_ptr<std::atomic<bool>> overflowed) {
    // The thread waits at most this long, so a lost lock removal is swept within about a second.
    constexpr std::chrono::milliseconds kWait{1000};
    for (;;) {
        WitnessSignal first;
        const auto popped = signals->pop_for(kWait, first);
        // The channel reports closed only once it is empty, so signals queued before the last
        // sender went are still processed.
        if (popped == WitnessSignals::Pop::Closed) {
            logging::debug(kLogTarget, "vcs witness: watchers dropped, processing thread exiting");
            return;
        }
        std::vector<WitnessObservation> observations;
        std::optional<Instant> head_moved;
        auto take = [&](const WitnessSignal& signal) {
            if (observe_signal(signal, forms, observations)) head_moved = std::max(head_moved.value_or(signal.at), signal.at);
        };
        if (popped == WitnessSignals::Pop::Value) {
            // Draining the queue lets a burst of signals share one state update and one HEAD
            // lookup, stamped with the latest relevant signal time.
            take(first);
            while (auto next = signals->try_pop()) take(*next);
        }
        // The flag is cleared before the disk is read, so an overflow during the rescan triggers
        // another one next round. The rescan's findings go after the drained signals and therefore
        // have the last word on each lock.
        if (overflowed->exchange(false)) {
            const Instant now = WitnessClock::now();
            logging::debug(kLogTarget, "vcs witness: signal channel overflowed, rescanning");
            for (std::size_t dir = 0; dir < forms.size(); ++dir) observations.push_back(lock_state(forms, dir, now));
            head_moved = std::max(head_moved.value_or(now), now);
        }
        if (!observations.empty()) {
            auto guard = state->lock_ignoring_poison();
            apply_observations(*guard, observations);
        }
        if (head_moved && !forms.empty()) {
            // HEAD is resolved before the lock is taken, and always for git dir 0, the main one.
            auto head = head_commit_id(forms.front().front());
            auto guard = state->lock_ignoring_poison();
            record_head(*guard, std::move(head), *head_moved);
        }
        // Runs after timeouts as well, and after the observations are applied, so that holds
        // opened in this round are checked too.
        sweep_stale_holds(forms, state);
    }
}

}  // namespace kestrune::services::vcs
