/*
 * Puts the projects, phases, tasks and their child rows of the main database back to a snapshot,
 * all in one transaction. restore_state takes the write lock, refuses if a shared project would
 * change, and lets restore_rows work from parents to children and commit. A guard object undoes
 * everything on any earlier exit. The ids of written tasks and nodes are gathered on the way,
 * because the search index is brought up to date before the commit. The restore events go to a
 * second connection afterwards, so they are not covered by that transaction.
 */
#include "db/rollback/restore.hpp"

#include <array>
#include <vector>

#include <fmt/format.h>
#include <sqlite3.h>

#include "db/connection.hpp"
#include "db/queries/spec_snapshot_state.hpp"
#include "db/queries/spec_snapshots.hpp"
#include "db/queries/sync_domain.hpp"
#include "db/queries/sync_ops.hpp"
#include "db/queries/sync_spec_events.hpp"
#include "db/rollback/restore_children.hpp"
#include "db/rollback/restore_search.hpp"
#include "db/rollback/row_upsert.hpp"
#include "db/rollback/shared_projects.hpp"
#include "db/rollback/snapshot_read.hpp"
#include "db/schema/rebuilds.hpp"
#include "logging/log.hpp"
#include "util/random.hpp"

namespace kestrune::db::rollback {

namespace {

using queries::ProjectState;

constexpr std::string_view kTarget = "kestrune_lib::db::rollback";
// As many random bytes as a project's token gets when the project is created.
constexpr std::size_t kMcpTokenBytes = 32;

// The update leaves the token, owner, settings and active task alone; the insert starts with no
// active task (set afterwards, once the tasks exist) and the settings' defaults.
constexpr std::string_view kUpdateProject =
    "UPDATE project SET name = ?2, description = ?3, goal_statement = ?4, tech_stack = ?5, constraints = ?6, "
    "non_goals = ?7, agent_adapter_id = ?8, report_hook_enabled = ?9, created_at = ?10, updated_at = ?11 WHERE id = ?1";
// Parameters ?1 to ?11 mean the same as in kUpdateProject, so one list of values serves both
// statements. ?12 and ?13, the token and the owner, exist only here.
constexpr std::string_view kInsertProject =
    "INSERT INTO project (id, name, description, goal_statement, tech_stack, constraints, non_goals, agent_adapter_id, "
    "report_hook_enabled, created_at, updated_at, active_task_id, mcp_token, owner_id) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, NULL, ?12, ?13)";
// The phase update, insert and select name the same 13 columns in the same order, and
// restore_phases builds its array to match. A new column has to go into all four places.
constexpr std::string_view kUpdatePhase =
    "UPDATE phase SET project_id = ?2, name = ?3, phase_order = ?4, status = ?5, description = ?6, "
    "acceptance_criteria = ?7, boundary = ?8, deliverables = ?9, dependencies = ?10, path_globs = ?11, "
    "created_at = ?12, updated_at = ?13 WHERE id = ?1";
constexpr std::string_view kInsertPhase =
    "INSERT INTO phase (id, project_id, name, phase_order, status, description, acceptance_criteria, boundary, "
    "deliverables, dependencies, path_globs, created_at, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)";
// The assignee is not the snapshot's to set: kept on update, empty on insert.
constexpr std::string_view kUpdateTask =
    "UPDATE task SET phase_id = ?2, name = ?3, status = ?4, spec = ?5, constraints = ?6, acceptance_criteria = ?7, "
    "context_dependencies = ?8, task_order = ?9, created_at = ?10, updated_at = ?11 WHERE id = ?1";
constexpr std::string_view kCurrentPhases =
    "SELECT id, project_id, name, phase_order, status, description, acceptance_criteria, boundary, deliverables, "
    "dependencies, path_globs, created_at, updated_at FROM phase";
// These 11 columns follow the parameters of kUpdateTask and kInsertTask and the array in
// restore_tasks. The assignee is missing from all of them, which is what keeps it out of the
// restore.
constexpr std::string_view kCurrentTasks =
    "SELECT id, phase_id, name, status, spec, constraints, acceptance_criteria, context_dependencies, task_order, "
    "created_at, updated_at FROM task";
constexpr std::string_view kInsertTask =
    "INSERT INTO task (id, phase_id, name, status, spec, constraints, acceptance_criteria, context_dependencies, "
    "task_order, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";

// Rolls the open transaction back unless it was committed, also when the restore unwinds.
class OpenTransaction {
public:
    // Create this only after BEGIN has succeeded: it starts nothing itself, and its destructor
    // rolls back whatever transaction is open on the connection.
    explicit OpenTransaction(Connection& main) : main_(main) {}
    // Not copyable, because the end of a copy would roll back while the original scope is still
    // working.
    OpenTransaction(const OpenTransaction&) = delete;
    OpenTransaction& operator=(const OpenTransaction&) = delete;
    ~OpenTransaction() {
        // A failed statement may already have ended the transaction; a failing rollback changes
        // nothing the first error has not said.
        if (sqlite3_get_autocommit(main_.raw()) == 0) (void)main_.execute_batch("ROLLBACK");
    }

private:
    // Held by reference: the connection must outlive the guard.
    Connection& main_;
};

// Works for any record type with an id member; the result tells delete_rows_not_in which rows to
// keep.
template <typename Record>
KeepIds ids_of(const std::vector<Record>& records) {
    KeepIds ids;
    ids.reserve(records.size());
    for (const Record& record : records) ids.insert(record.id);
    return ids;
}

// A snapshot from before projects kept their token holds "": a re-created project then gets a new
// one, as a new project would, instead of a project that no agent can reach.
Result<std::string> token_for_insert(const queries::SnapshotProject& project) {
    if (!project.mcp_token.empty()) return project.mcp_token;
    // The new token goes only into the inserted row. The snapshot state is const and keeps its
    // empty one, so restoring the same snapshot after another deletion makes a different token.
    auto token = util::random::random_hex(kMcpTokenBytes);
    if (!token) return fail(AppError::internal("the system's random source failed; no token made"));
    logging::info(kTarget, "rollback: the snapshot holds no MCP token for the project; a new one was made",
                  {{"project_id", project.id}});
    return std::move(*token);
}

// Projects missing from the snapshot are deleted first, then each one in it is updated, or
// inserted when the update finds no row. Replacing whole rows would be shorter but would lose the
// token, owner and settings of a project that still exists.
Result<void> restore_projects(Connection& main, const ProjectState& state) {
    if (auto deleted = delete_rows_not_in(main, kProjectTable, ids_of(state.projects)); !deleted) return deleted;
    auto upsert = RowUpsert::prepare(main, kUpdateProject, kInsertProject);
    if (!upsert) return fail(std::move(upsert.error()));
    for (const queries::SnapshotProject& p : state.projects) {
        // Position decides the parameter: the first value is ?1, the id, and the last is ?11,
        // updated_at.
        std::vector<Value> values{
            Value{p.id},        Value{p.name},        Value{p.description},      Value{p.goal_statement},
            Value{p.tech_stack}, Value{p.constraints}, Value{p.non_goals},        Value{p.agent_adapter_id},
            Statement::to_value(p.report_hook_enabled), Value{p.created_at}, Value{p.updated_at}};
        auto updated = upsert->update(values);
        if (!updated) return fail(std::move(updated.error()));
        // Leaving here for an existing project also means that no token is made for it, and no log
        // line claims one was.
        if (*updated) continue;
        auto token = token_for_insert(p);
        if (!token) return fail(std::move(token.error()));
        // The list grows from 11 to 13 values, in the order of ?12 and ?13. This has to follow the
        // update, whose statement has only 11 parameters.
        values.emplace_back(std::move(*token));
        values.push_back(Statement::to_value(p.owner_id));
        if (auto inserted = upsert->insert(values); !inserted) return inserted;
    }
    return {};
}

Result<void> restore_phases(Connection& main, const ProjectState& state) {
    return restore_table(main, kPhaseTable, all_of(state.phases), TableWrites{kUpdatePhase, kInsertPhase, kCurrentPhases},
                         [](const queries::Phase& p) {
                             // Same order as the columns of kInsertPhase, from id as ?1 to
                             // updated_at as ?13. The array length is fixed at 13, so an extra
                             // value does not compile.
                             return std::array<Value, 13>{
                                 Value{p.id},           Value{p.project_id},   Value{p.name},
                                 Value{p.phase_order},  Value{p.status},       Value{p.description},
                                 Value{p.acceptance_criteria}, Value{p.boundary}, Value{p.deliverables},
                                 Value{p.dependencies}, Value{p.path_globs},   Value{p.created_at},
                                 Value{p.updated_at}};
                         });
}

// Works like restore_phases but also passes on a list for the ids of written tasks, which
// restore_rows later gives to the search reindexing.
Result<void> restore_tasks(Connection& main, const ProjectState& state, std::vector<std::string>& written) {
    return restore_table(main, kTaskTable, all_of(state.tasks), TableWrites{kUpdateTask, kInsertTask, kCurrentTasks},
                         [](const queries::SnapshotTask& t) {
                             return std::array<Value, 11>{
                                 Value{t.id},          Value{t.phase_id},    Value{t.name},
                                 Value{t.status},      Value{t.spec},        Value{t.constraints},
                                 Value{t.acceptance_criteria}, Value{t.context_dependencies},
                                 Value{t.task_order},  Value{t.created_at},  Value{t.updated_at}};
                         },
                         &written);
}

// Only a changed active task is set: setting it records an active-ticket history row and stamps
// the project's `updated_at`.
Result<void> restore_active_tasks(Connection& main, const ProjectState& state) {
    for (const queries::SnapshotProject& p : state.projects) {
        auto current = queries::read_active_task_id(main, p.id);
        if (!current) return fail(std::move(current.error()));
        // Skipping an unchanged one also protects the updated_at that restore_projects has just
        // put back from the snapshot.
        if (*current == p.active_task_id) continue;
        if (auto set = queries::set_active_task_id(main, p.id, p.active_task_id); !set) return set;
    }
    return {};
}

// Everything between BEGIN and COMMIT, in the order the foreign keys need: parents before
// children, and in each table the deletions before the writes.
Result<void> restore_rows(Connection& main, const ProjectState& state) {
    if (auto done = restore_projects(main, state); !done) return done;
    if (auto done = restore_phases(main, state); !done) return done;
    std::vector<std::string> written_tasks;
    if (auto done = restore_tasks(main, state, written_tasks); !done) return done;
    // Has to wait until the tasks are in place: a re-created project was inserted with no active
    // task, and the task it should point to may itself have been re-created a moment ago.
    if (auto done = restore_active_tasks(main, state); !done) return done;
    if (auto done = schema::ensure_task_order(main); !done) return done;
    std::vector<std::string> written_nodes;
    if (auto done = restore_children(main, state, written_nodes); !done) return done;
    // Inside the transaction on purpose: if reindexing fails, the rows are rolled back too, and
    // the index and the tables do not drift apart.
    if (auto done = reindex_restored_rows(main, written_tasks, written_nodes); !done) return done;
    // The commit is the last step, so each early return above leaves the transaction open for the
    // guard to undo. A COMMIT that fails and leaves it open is handled the same way.
    return main.execute_batch("COMMIT");
}

// Writes one event for each project in the snapshot and stops at the first failure, so events for
// earlier projects may already be stored when an error comes back.
Result<void> log_restore_events(Connection& version, const ProjectState& state, std::int64_t snapshot_id) {
    for (const queries::SnapshotProject& p : state.projects) {
        queries::SpecEventRow row;
        row.entity_type = "project";
        row.entity_id = p.id;
        row.event_type = "restore";
        row.actor = "system";
        row.actor_detail = "rollback";
        row.snapshot_id = snapshot_id;
        if (auto logged = queries::log_spec_event(version, row); !logged) return fail(std::move(logged.error()));
    }
    return {};
}

}  // namespace

RestoreOutcome restore_state(Connection& main, Connection& version, const ProjectState& state,
                             std::int64_t snapshot_id) {
    // IMMEDIATE takes the write lock now and not at the first write. The guard does not exist yet,
    // so when BEGIN fails because the caller already has a transaction open, that transaction is
    // left alone.
    if (auto begun = main.execute_batch("BEGIN IMMEDIATE"); !begun) return {std::move(begun)};
    {
        // The inner block ends the guard's life before the events are logged; by then the
        // transaction has been either committed or rolled back.
        OpenTransaction open(main);
        // Compared under the write lock, so that no sync engine's write slips in between.
        auto shared = first_changed_shared_project(main, state);
        if (!shared) return {fail(std::move(shared.error()))};
        // Holds the id of the first shared project that would change, if there is one. Nothing has
        // been written at this point, so refusing costs only an empty rollback.
        if (*shared) {
            return {fail(AppError::conflict(fmt::format("rollback would change shared project {}", **shared)))};
        }
        if (auto restored = restore_rows(main, state); !restored) return {std::move(restored)};
    }
    // The true marks that the main database is committed, and it is set even when logging the
    // events fails. A caller can so tell an error that left the old rows in place from one that
    // came after the restore.
    return {log_restore_events(version, state, snapshot_id), true};
}

}  // namespace kestrune::db::rollback
