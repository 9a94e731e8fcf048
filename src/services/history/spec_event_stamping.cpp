/*
 * Works in rounds, each one batch of events, with the steps taking turns between the version
 * history and the main database. A map from entity to project carries the result from step to
 * step: the live lookup fills what it can, and entities still without a project go through
 * evidence gathering and a second lookup. Each step takes its own lock and drops it on return, so
 * what it found is copied out rather than referenced. The cursor moves only in the last step, so a
 * round that fails earlier is read again by the next run.
 */
#include "services/history/spec_event_stamping.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <set>
#include <string_view>
#include <vector>

#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/queries/entity_projects.hpp"
#include "db/queries/spec_event_stamps.hpp"

namespace kestrune::services::history {

namespace {

constexpr const char* kStampLive = "project_history::stamp_live";
constexpr const char* kStampDeleted = "project_history::stamp_deleted";

struct ParentLink {
    std::string_view entity_type;
    std::string_view member;
    std::string_view parent_type;
};

// The lookup stops at the first row whose type matches, so a type may have only one parent link.
// The longest chain these rows allow is task_comment, task, phase.
constexpr std::array kParentLinks{
    ParentLink{"task_comment", "task_id", "task"},
    ParentLink{"task_report", "task_id", "task"},
    ParentLink{"context_edge", "source_node_id", "context_node"},
    ParentLink{"task", "phase_id", "phase"},
};

using Projects = std::map<EntityKey, std::optional<std::string>>;

struct Batch {
    std::vector<db::queries::UnstampedEvent> rows;
    // Id of the last row read, stamped or not; it becomes the new cursor.
    std::int64_t last_id = 0;
};

// Reads the cursor and the rows under one lock, so both come from the same state. An empty batch
// is the sign that the run is done.
Result<Batch> next_batch(VersionDb& version_db) {
    auto conn = version_db.lock();
    if (!conn) return fail(lock_poisoned_error());
    auto cursor = db::queries::read_stamp_cursor(***conn);
    if (!cursor) return fail(std::move(cursor.error()));
    auto rows = db::queries::list_unstamped_spec_events(***conn, *cursor, kStampBatchRows);
    if (!rows) return fail(std::move(rows.error()));
    Batch batch{std::move(*rows), 0};
    if (!batch.rows.empty()) batch.last_id = batch.rows.back().id;
    return batch;
}

Result<void> resolve_live(db::DbMutex& main_db, Projects& projects) {
    auto locked = db::db_lock_guard(main_db, kStampLive);
    if (locked.poisoned) return fail(lock_poisoned_error());
    for (auto& [key, project] : projects) {
        auto found = db::queries::project_id_of_entity(*locked.guard, key.first, key.second);
        if (!found) return fail(std::move(found.error()));
        // An entity the main database does not know keeps an empty project, which marks it for the
        // evidence steps.
        project = std::move(*found);
    }
    return {};
}

bool has_project_member(const db::queries::EntityEvidence& evidence) {
    return evidence.value && evidence.value->contains("project_id");
}

// Reads the evidence of every unresolved entity and of the parents their values name.
Result<EvidenceMap> gather_evidence(VersionDb& version_db, const Projects& projects) {
    EvidenceMap evidence;
    std::deque<std::pair<EntityKey, int>> work;
    for (const auto& [key, project] : projects) {
        if (!project) work.emplace_back(key, 0);
    }
    auto conn = version_db.lock();
    if (!conn) return fail(lock_poisoned_error());
    while (!work.empty()) {
        auto [key, depth] = std::move(work.front());
        work.pop_front();
        // The queue is first in, first out, so an entity is first met at its smallest depth and
        // skipping a repeat never shortens a chain. The repeat check also ends cycles. Depths 0 to
        // 3 are read; a parent queued at depth 4 is dropped here.
        if (depth > kMaxParentDepth || evidence.contains(key)) continue;
        if (key.first == "project" || key.first == "constraint") continue;
        auto found = db::queries::infer_spec_event_project(***conn, key.first, key.second);
        if (!found) return fail(std::move(found.error()));
        // A parent is needed only when the value has no "project_id", because
        // resolve_entity_project takes that member first. Keep the two in step: a parent not
        // queued here has no evidence there.
        if (found->value && !has_project_member(*found)) {
            if (auto parent = history_parent_of(key.first, *found->value)) work.emplace_back(std::move(*parent), depth + 1);
        }
        // Comes last because it moves out the key and the value that the parent lookup above still
        // reads.
        evidence.emplace(std::move(key), std::move(*found));
    }
    return evidence;
}

Result<void> resolve_deleted(db::DbMutex& main_db, const EvidenceMap& evidence, Projects& projects) {
    auto locked = db::db_lock_guard(main_db, kStampDeleted);
    if (locked.poisoned) return fail(lock_poisoned_error());
    for (auto& [key, project] : projects) {
        if (project) continue;
        auto found = resolve_entity_project(*locked.guard, evidence, key.first, key.second, 0);
        if (!found) return fail(std::move(found.error()));
        project = std::move(*found);
    }
    return {};
}

Result<void> write_stamps(VersionDb& version_db, const Batch& batch, const Projects& projects) {
    std::vector<db::queries::EventStamp> stamps;
    stamps.reserve(batch.rows.size());
    for (const auto& row : batch.rows) {
        // Cannot throw: stamp_missing_projects put the key of each row of this batch into the map.
        const auto& project = projects.at({row.entity_type, row.entity_id});
        if (project) stamps.push_back({row.id, *project});
    }
    auto conn = version_db.lock();
    if (!conn) return fail(lock_poisoned_error());
    // Called even when no stamp was found, since the last id must still be stored. Otherwise the
    // next round would read the same rows again.
    return db::queries::stamp_spec_event_projects(***conn, stamps, batch.last_id);
}

}  // namespace

AppError lock_poisoned_error() { return AppError::other("lock poisoned: " + std::string(core::kPoisonedLockText)); }

std::optional<EntityKey> history_parent_of(const std::string& entity_type,
                                           const std::map<std::string, std::string>& value) {
    // For example, a task_comment whose value holds "task_id" = "t1" gives ("task", "t1"), while a
    // phase has no link and gives none.
    for (const auto& link : kParentLinks) {
        if (link.entity_type != entity_type) continue;
        auto member = value.find(std::string(link.member));
        if (member == value.end()) return std::nullopt;  // only non-empty texts are kept
        return EntityKey{std::string(link.parent_type), member->second};
    }
    return std::nullopt;
}

Result<std::optional<std::string>> resolve_entity_project(db::Connection& main_db, const EvidenceMap& evidence,
                                                          const std::string& entity_type,
                                                          const std::string& entity_id, int depth) {
    auto live = db::queries::project_id_of_entity(main_db, entity_type, entity_id);
    // Returns an error as well as a found project; only a successful but empty answer goes on to
    // the evidence.
    if (!live || *live) return live;
    // Tested after the live lookup, so an ancestor one level beyond the gathered evidence can
    // still answer if it exists. It also bounds the recursion when recorded parents form a loop.
    if (depth > kMaxParentDepth) return std::optional<std::string>{};
    auto found = evidence.find({entity_type, entity_id});
    if (found == evidence.end()) return std::optional<std::string>{};
    const auto& recorded = found->second;
    if (recorded.value) {
        if (auto project = recorded.value->find("project_id"); project != recorded.value->end()) {
            return std::optional<std::string>(project->second);
        }
        if (auto parent = history_parent_of(entity_type, *recorded.value)) {
            auto via_parent = resolve_entity_project(main_db, evidence, parent->first, parent->second, depth + 1);
            // A parent without a project does not end the search: the entity's own stamped project
            // below is still tried.
            if (!via_parent || *via_parent) return via_parent;
        }
    }
    return recorded.stamped_project;
}

Result<void> stamp_missing_projects(db::DbMutex& main_db, VersionDb& version_db) {
    for (;;) {
        auto batch = next_batch(version_db);
        if (!batch) return fail(std::move(batch.error()));
        if (batch->rows.empty()) return {};

        Projects projects;
        // Events of the same entity share one entry, so 500 events of one task cost one lookup.
        for (const auto& row : batch->rows) projects.emplace(EntityKey{row.entity_type, row.entity_id}, std::nullopt);
        if (auto live = resolve_live(main_db, projects); !live) return live;

        // When all entities are live, the evidence steps and their two locks are skipped.
        const bool unresolved = std::any_of(projects.begin(), projects.end(), [](const auto& p) { return !p.second; });
        if (unresolved) {
            auto evidence = gather_evidence(version_db, projects);
            if (!evidence) return fail(std::move(evidence.error()));
            if (auto deleted = resolve_deleted(main_db, *evidence, projects); !deleted) return deleted;
        }
        if (auto written = write_stamps(version_db, *batch, projects); !written) return written;
    }
}

}  // namespace kestrune::services::history
