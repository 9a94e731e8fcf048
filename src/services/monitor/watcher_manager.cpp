/*
 * Starts, replaces and stops the active project's watchers as one set. Starts, stops, list
 * publishing and the queries about the running set take the same lock, so none of them sees a
 * half-replaced set. The witness slot and the generation counter sit outside that lock and can be
 * read while a start is in progress.
 */
#include "services/monitor/watcher_manager.hpp"

#include "logging/log.hpp"
#include "services/monitor/ignore_set.hpp"

namespace kestrune::services::monitor {

namespace {
constexpr std::string_view kTarget = "kestrune_lib::services::watcher_manager";
}  // namespace

WatcherManager::WatcherManager() : artifact_paths_(ArtifactPathList{}) {}

// Safe to call on a partly filled set: absent members are passed over. Each member is told to stop
// before its handle is dropped, the file watcher first.
void WatcherManager::stop_set(RunningWatchers& set) {
    if (set.file_watcher) set.file_watcher->stop();
    set.file_watcher.reset();
    if (set.git_monitor) set.git_monitor->stop();
    set.git_monitor.reset();
    if (set.witness) vcs::stop_vcs_witness(*set.witness);
    set.witness.reset();
}

Result<StartOutcome> WatcherManager::start_watchers(WatcherStart start, ChangeSender changes) {
    auto running = running_.lock();
    // Checked with the lock held, so a start that waited behind another start or a stop sees the
    // counter as it is now: generation 3 finding 4 returns before anything is published or
    // started.
    if (start.generation && !is_current(*start.generation)) {
        logging::info(kTarget, "activation superseded at the watcher start; the latest activation's watchers stay",
                      {{"project_id", start.project_id}});
        return StartOutcome::Superseded;
    }
    std::shared_ptr<const ArtifactPathList> replaced;
    if (start.artifact_paths) {
        // Published before the new watcher can send a change, so that the live matchers already
        // have this project's list. The old list is kept for the error path below.
        replaced = artifact_paths_.send_replace(std::make_shared<const ArtifactPathList>(std::move(*start.artifact_paths)));
    }
    auto watcher = start_file_watcher({start.root, start.project_id, build_ignore_set(start.root), start.debounce},
                                      changes);
    if (!watcher) {
        // Null when the caller gave no list; nothing was published then, so there is nothing to
        // put back.
        if (replaced) artifact_paths_.send_replace(std::move(replaced));
        return fail(watcher.error());
    }
    std::optional<vcs::GitMonitor> git_monitor;
    if (start.workers) {
        vcs::GitMonitorConfig config{start.root, start.project_id, std::move(start.worktree_republish),
                                     start.git_poll_period, start.git_seed};
        auto started = vcs::start_git_monitor(*start.workers, std::move(config), std::move(changes));
        if (started) {
            git_monitor = std::move(*started);
        } else {
            // The file watcher still records edits; commits then wait for the next activation.
            logging::warn(kTarget, "git monitor did not start", {{"project_id", start.project_id},
                                                                 {"error", started.error().to_string()}});
        }
    }
    auto witness = vcs::start_vcs_witness(start.root, start.project_id);
    // The slot names the new witness before the old set is stopped, so a reader asking from now on
    // does not get the one about to stop.
    vcs::set_vcs_witness_slot(witness_slot_, witness);
    if (running->has_value()) {
        logging::info(kTarget, "stopping previous watcher", {{"prev_project", (*running)->project_id}});
        // The old set stops only now, after the step that can fail, so a failed start leaves it
        // running. Both sets run side by side for a moment.
        stop_set(**running);
    }
    *running = RunningWatchers{start.project_id, std::move(*watcher), std::move(git_monitor), std::move(witness)};
    logging::info(kTarget, "watcher manager started", {{"project_id", start.project_id}, {"root", start.root.string()}});
    return StartOutcome::Started;
}

void WatcherManager::stop_watchers() {
    auto running = running_.lock();
    // Bumped even when nothing runs: an activation that has its generation but has not reached
    // start_watchers yet is superseded by this stop.
    generation_.fetch_add(1);
    vcs::set_vcs_witness_slot(witness_slot_, nullptr);
    if (!running->has_value()) {
        logging::debug(kTarget, "stop called on inactive watcher manager (idempotent)");
        return;
    }
    logging::info(kTarget, "stopping watcher", {{"project_id", (*running)->project_id}});
    stop_set(**running);
    running->reset();
}

std::optional<std::string> WatcherManager::active_project_id() {
    auto running = running_.lock();
    if (!running->has_value()) return std::nullopt;
    return (*running)->project_id;
}

bool WatcherManager::publish_agent_artifact_paths(const std::string& project_id, ArtifactPathList paths) {
    auto running = running_.lock();
    // The lock is held over both the test and the send, so the list cannot land on a project that
    // became active in between.
    if (!running->has_value() || (*running)->project_id != project_id) return false;
    artifact_paths_.send(std::move(paths));
    return true;
}

std::optional<bool> WatcherManager::active_root_reachable() {
    auto running = running_.lock();
    if (!running->has_value() || !(*running)->file_watcher) return std::nullopt;
    return (*running)->file_watcher->root_reachable();
}

}  // namespace kestrune::services::monitor
