/*
 * Creates, updates and reads projects and replaces their tokens, working under the main database
 * lock. Create and update copy their input, pass an agent's texts through the scan before locking,
 * write through the road and then read the stored record back as the answer. The descriptive
 * fields go to the road as JSON, while the columns kept on this device take a separate way: as
 * local columns on creation, through direct queries later.
 */
#include "services/projects/project_writes.hpp"

#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/lock_guard.hpp"
#include "db/row_id.hpp"
#include "services/utterance_scan/agent_text.hpp"
#include "sync/requested_members.hpp"
#include "util/random.hpp"

namespace kestrune::services::projects {

namespace {

// The road is given this same entity name when creating, reading and updating, so that all three
// address the same kind of row.
constexpr std::string_view kEntity = "project";
constexpr std::size_t kTokenBytes = 32;

// Holds only what may travel in an operation; the adapter, token and owner are passed separately
// by create_project. The tech stack, constraints and non-goals go in as strings of JSON text, not
// as nested JSON.
nlohmann::json create_row(const std::string& id, const NewProject& project) {
    nlohmann::json row = nlohmann::json::object();
    row["id"] = id;
    row["name"] = project.name;
    row["description"] = project.description;
    row["goal_statement"] = project.goal_statement;
    row["tech_stack"] = project.tech_stack;
    row["constraints"] = project.constraints;
    row["non_goals"] = project.non_goals;
    return row;
}

// The agent adapter is left out on purpose, since it is not part of the operation; update_project
// writes it itself.
nlohmann::json patch_of(const ProjectChanges& changes) {
    nlohmann::json patch = nlohmann::json::object();
    sync::put_requested(patch, "name", changes.name);
    sync::put_requested(patch, "description", changes.description);
    sync::put_requested(patch, "goal_statement", changes.goal_statement);
    sync::put_requested(patch, "tech_stack", changes.tech_stack);
    sync::put_requested(patch, "constraints", changes.constraints);
    sync::put_requested(patch, "non_goals", changes.non_goals);
    return patch;
}

}  // namespace

Result<std::string> new_project_token() {
    auto token = util::random::random_hex(kTokenBytes);
    if (!token) return fail(AppError::internal("the system's random source failed; no token made"));
    return std::move(*token);
}

Result<ProjectRecord> create_project(db::DbMutex& db, const sync::LocalWriteRoad& road, const char* holder,
                                     const NewProject& sent, sync::WriteActor actor) {
    // The scan rewrites texts in place through pointers, so it needs a copy of the caller's input.
    // It runs before the lock is taken and before the name check, which therefore tests the name
    // as it will be stored. The `true` marks the members that hold JSON text.
    NewProject project = sent;
    if (actor.kind == "agent") {
        if (auto ok = utterance_scan::take_agent_texts({{"name", &project.name},
                                                        {"description", &project.description},
                                                        {"goal_statement", &project.goal_statement},
                                                        {"tech_stack", &project.tech_stack, true},
                                                        {"constraints", &project.constraints, true},
                                                        {"non_goals", &project.non_goals, true}});
            !ok) {
            return fail(ok.error());
        }
    }
    auto connection = db::lock_db(db, holder);
    if (!connection) return fail(connection.error());
    db::Connection& held = **connection;
    // Checked under the same hold as the insert, so two creations of one name cannot both pass.
    auto taken = db::queries::project_name_exists(held, project.name);
    if (!taken) return fail(taken.error());
    if (*taken) return fail(AppError::conflict(fmt::format("project name already in use: {}", project.name)));
    auto id = db::new_row_id(held);
    if (!id) return fail(id.error());
    // Made before anything is written, so a failing random source leaves no project behind.
    auto token = new_project_token();
    if (!token) return fail(token.error());
    // Handed over together with the row, so the road gets the device's own columns in the same
    // create call. Without a signed-in account the owner is stored as null, not as an empty
    // string.
    const std::vector<sync::LocalColumn> local{
        {"agent_adapter_id", db::Value{project.agent_adapter_id}},
        {"mcp_token", db::Value{std::move(*token)}},
        {"owner_id", project.owner_id ? db::Value{*project.owner_id} : db::Value{nullptr}},
    };
    auto written = road.create(held, *id, kEntity, create_row(*id, project), actor, local);
    if (!written) return fail(written.error());
    // Read back instead of assembled from the input, so the caller also gets the columns that were
    // filled in during the write.
    return db::queries::read_project(held, *id);
}

Result<ProjectRecord> update_project(db::DbMutex& db, const sync::LocalWriteRoad& road, const char* holder,
                                     const std::string& project_id, const ProjectChanges& sent,
                                     sync::WriteActor actor) {
    // Copied for the same reason as in create_project: redaction changes the texts in place, and
    // the patch must be built from the redacted ones.
    ProjectChanges changes = sent;
    if (actor.kind == "agent") {
        using utterance_scan::present;
        if (auto ok = utterance_scan::take_agent_texts({{"name", present(changes.name)},
                                                        {"description", present(changes.description)},
                                                        {"goal_statement", present(changes.goal_statement)},
                                                        {"tech_stack", present(changes.tech_stack), true},
                                                        {"constraints", present(changes.constraints), true},
                                                        {"non_goals", present(changes.non_goals), true}});
            !ok) {
            return fail(ok.error());
        }
    }
    auto connection = db::lock_db(db, holder);
    if (!connection) return fail(connection.error());
    db::Connection& held = **connection;
    // The current row is the base the patch is applied to. Reading it under the same hold as the
    // update keeps other users of this lock from changing it in between.
    auto base = road.read_row(held, kEntity, project_id);
    if (!base) return fail(base.error());
    // There are two levels: the outer result reports a failed read, while an empty inner value
    // means that there is no such row.
    if (!*base) return fail(AppError::not_found(fmt::format("project not found: {}", project_id)));
    // The id is passed twice because the row being changed is the project itself.
    auto written = road.update(held, project_id, kEntity, project_id, patch_of(changes), std::move(**base), actor);
    if (!written) return fail(written.error());
    // Comes after the road's update, so a change the road refuses leaves the adapter as it was.
    if (changes.agent_adapter_id) {
        auto set = db::queries::set_project_agent_adapter(held, project_id, *changes.agent_adapter_id);
        if (!set) return fail(set.error());
    }
    return db::queries::read_project(held, project_id);
}

// Takes the lock itself. Code that already holds it must call the query of the same name in
// db::queries, as the functions above do.
Result<ProjectRecord> read_project(db::DbMutex& db, const char* holder, const std::string& project_id) {
    auto connection = db::lock_db(db, holder);
    if (!connection) return fail(connection.error());
    return db::queries::read_project(**connection, project_id);
}

Result<std::string> rotate_project_token(db::DbMutex& db, const char* holder, const std::string& project_id) {
    // Generated before locking, which keeps the hold short and leaves the old token in force if
    // the random source fails.
    auto token = new_project_token();
    if (!token) return fail(token.error());
    auto connection = db::lock_db(db, holder);
    if (!connection) return fail(connection.error());
    auto replaced = db::queries::replace_project_mcp_token(**connection, project_id, *token);
    if (!replaced) return fail(replaced.error());
    // Reached only once the replacement is stored, so a caller never receives a token the database
    // does not have.
    return std::move(*token);
}

}  // namespace kestrune::services::projects
