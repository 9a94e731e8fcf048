#include "services/reconcile/batch_ingest.hpp"

#include <map>

#include "db/queries/change_events.hpp"
#include "logging/log.hpp"
#include "services/change_review/ignored_purge.hpp"
#include "services/changes/change_provenance.hpp"
#include "services/changes/change_stamping.hpp"
#include "services/changes/cursors.hpp"
#include "services/changes/own_write_record.hpp"
#include "services/changes/provenance.hpp"
#include "services/changes/unchanged_rewrite.hpp"
#include "services/monitor/artifact_purge.hpp"
#include "services/receipt/late.hpp"

namespace kestrune::services::reconcile {

namespace {
constexpr std::string_view kTarget = "kestrune_lib::services::sync_service";

// A project's agent-artefact matcher from its stored settings, built once per batch; when they
// cannot be read the built-in paths still apply.
const monitor::AgentArtifactMatcher& matcher_for(db::Connection& connection, const std::string& project_id,
                                                 std::map<std::string, monitor::AgentArtifactMatcher>& cache) {
    if (auto found = cache.find(project_id); found != cache.end()) return found->second;
    std::vector<std::string> paths;
    if (auto effective = monitor::effective_agent_artifact_paths(connection, project_id, {}); effective) {
        paths = change_review::merged_artifact_paths(*effective);
    } else {
        logging::warn(kTarget, "agent-artifact paths unavailable for batch ingest; built-ins only",
                      {{"error", effective.error().to_string()}, {"project_id", project_id}});
    }
    return cache.emplace(project_id, monitor::build_agent_artifact_matcher(paths)).first->second;
}

void move_cursor(db::Connection& connection, const monitor::WatchedChange& change, std::string_view message) {
    if (auto saved = changes::save_git_cursor(connection, change); !saved) {
        logging::warn(kTarget, message, {{"error", saved.error().to_string()}, {"file_path", change.file_path}});
    }
}

// The caller's batch wins over the commit ingestion's own grouping: the rows answer to the batch
// the caller reported.
db::queries::NewChangeEvent row_of(const monitor::WatchedChange& change, const std::optional<std::string>& batch_id) {
    auto row = changes::change_event_row(change);
    if (batch_id) row.sync_batch_id = batch_id;
    return row;
}

// A working-tree change found in bulk gets what a live change gets before it is stored: its
// content's blob id and a provenance verdict, so that an agent's reported write of the same
// content still credits it when the watcher lost the event (a queue overflow on a busy machine)
// and a rescan or a catch-up found it instead. No witness or repository here: the
// version-control rule needs the moment of a live event.
monitor::WatchedChange enriched(db::Connection& connection, const monitor::WatchedChange& change) {
    monitor::WatchedChange copy = change;
    if (copy.git_commit_hash || copy.source == monitor::kSourceGitCommit) return copy;
    changes::hash_change_content(copy);
    changes::store_provenance_verdict(copy, changes::apply_provenance_rules(connection, copy, nullptr, nullptr));
    return copy;
}
}  // namespace

Result<std::uint32_t> ingest_change_batch(db::Connection& connection, std::span<const monitor::WatchedChange> batch,
                                          const std::optional<std::string>& batch_id) {
    std::map<std::string, monitor::AgentArtifactMatcher> matchers;
    changes::StampingCache stamping;
    std::uint32_t stored = 0;
    for (const auto& change : batch) {
        if (monitor::is_agent_artifact(matcher_for(connection, change.project_id, matchers), change.file_path)) {
            logging::trace(kTarget, "dropping batch change to an agent-artifact path",
                           {{"project_id", change.project_id}, {"path", change.file_path}});
            move_cursor(connection, change, "cursor persistence failed for an ignored path during batch ingest");
            continue;
        }
        // The program's own write (an agent file, its .gitignore entry) found by a rescan or a
        // catch-up is no change of the project, as on the live road, also after a restart.
        if (changes::is_programs_own_write(connection, change)) {
            logging::debug(kTarget, "the program's own write in the project; not recorded as a change",
                           {{"project_id", change.project_id}, {"path", change.file_path}});
            move_cursor(connection, change, "cursor persistence failed for the program's own write during batch ingest");
            continue;
        }
        if (change.git_commit_hash) {
            auto recorded = db::queries::commit_file_recorded(connection, change.project_id, *change.git_commit_hash,
                                                              change.file_path);
            if (!recorded) return fail(std::move(recorded.error()));
            if (*recorded) {
                move_cursor(connection, change, "cursor persistence failed");
                continue;
            }
        }
        const auto stored_change = enriched(connection, change);
        auto unchanged = changes::rewrite_left_content_as_it_was(connection, stored_change);
        if (!unchanged) return fail(std::move(unchanged.error()));
        if (*unchanged) {
            logging::debug(kTarget, "rewrite left the file's content as it was; no change recorded",
                           {{"file_path", change.file_path}});
            continue;
        }
        auto id = db::queries::insert_change_event(connection, row_of(stored_change, batch_id));
        if (!id) return fail(std::move(id.error()));
        if (auto stamp = changes::stamp_change_event(connection, *id, stored_change, stamping)) {
            receipt::queue_late_evidence_for_change(connection, change.project_id, *id, stamp->matched_task_id,
                                                    changes::provenance_text(stamp->provenance_class),
                                                    receipt::change_evidence(change.file_path, change.git_commit_hash),
                                                    changes::stamped_commit_ticket(stamping, stored_change));
        }
        move_cursor(connection, change, "cursor persistence failed during batch ingest");
        ++stored;
    }
    return stored;
}

}  // namespace kestrune::services::reconcile
