/*
 * Lists, reads, creates, changes and removes the phases of projects. Input that can be judged
 * without the database is refused before the main lock is taken, and the lock is then held to the
 * end of the operation. Writes go through the write road as JSON rows; create and update read the
 * typed row back afterwards. Texts from an agent first pass the agent text rules on a copy. An
 * update that brings a phase to complete also asks for a milestone snapshot under the same hold.
 */
#include "services/phases/phase_service.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/lock_guard.hpp"
#include "db/queries/projects.hpp"
#include "db/row_id.hpp"
#include "logging/log.hpp"
#include "services/plan/page_cursors.hpp"
#include "services/snapshots/milestone_snapshot.hpp"
#include "services/snapshots/snapshot_taker.hpp"
#include "services/utterance_scan/agent_text.hpp"
#include "sync/requested_members.hpp"
#include "util/text.hpp"

namespace kestrune::services::phases {

namespace {

// A phase's texts as an agent's are stored (utterance_scan/agent_text.hpp): the plain ones, and
// the lists held as JSON documents.
Result<void> take_agent_texts(std::string* name, std::optional<std::string>& description,
                              std::optional<std::string>& acceptance_criteria, std::optional<std::string>& boundary,
                              std::optional<std::string>& deliverables, std::optional<std::string>& dependencies,
                              std::string* path_globs) {
    using utterance_scan::present;
    // The texts are handed over by pointer, so they can be changed in the caller's own object;
    // create and update therefore pass a copy of what was sent. The trailing `true` marks the
    // lists held as JSON documents.
    return utterance_scan::take_agent_texts({{"name", name},
                                             {"description", present(description)},
                                             {"acceptance_criteria", present(acceptance_criteria)},
                                             {"boundary", present(boundary)},
                                             {"deliverables", present(deliverables), true},
                                             {"dependencies", present(dependencies), true},
                                             {"path_globs", path_globs, true}});
}

// Names the entity in every road call here, so reads and writes address the same kind of row.
constexpr std::string_view kEntity = "phase";
constexpr std::string_view kComplete = "complete";
// Where the milestone warning is logged: the phase routes' own target, as the edit route logs it.
constexpr std::string_view kRouteTarget = "kestrune_lib::api::handlers::phase";

// Builds the full row and fills in what was not sent: "" for plain texts, "pending" for the
// status. The lists are JSON kept as text, so their default is the two-character text "[]" and not
// a JSON array. The status default has to match the one that create validates.
nlohmann::json create_row(const std::string& id, const NewPhase& phase) {
    return nlohmann::json{
        {"id", id},
        {"project_id", phase.project_id},
        {"name", phase.name},
        {"phase_order", phase.phase_order},
        {"status", phase.status.value_or("pending")},
        {"description", phase.description.value_or("")},
        {"acceptance_criteria", phase.acceptance_criteria.value_or("")},
        {"boundary", phase.boundary.value_or("")},
        {"deliverables", phase.deliverables.value_or("[]")},
        {"dependencies", phase.dependencies.value_or("[]")},
    };
}

nlohmann::json requested_values(const PhaseChanges& changes) {
    // Starts as an object so that a change set with nothing in it gives {} and not null. A new
    // field of PhaseChanges reaches the road only once it is listed here.
    nlohmann::json values = nlohmann::json::object();
    sync::put_requested(values, "name", changes.name);
    sync::put_requested(values, "phase_order", changes.phase_order);
    sync::put_requested(values, "status", changes.status);
    sync::put_requested(values, "description", changes.description);
    sync::put_requested(values, "acceptance_criteria", changes.acceptance_criteria);
    sync::put_requested(values, "boundary", changes.boundary);
    sync::put_requested(values, "deliverables", changes.deliverables);
    sync::put_requested(values, "dependencies", changes.dependencies);
    sync::put_requested(values, "path_globs", changes.path_globs);
    return values;
}

// A missing member and one of another type both read as "", which update relies on to notice a row
// without a project.
std::string text_member(const nlohmann::json& row, const char* name) {
    auto found = row.find(name);
    return found != row.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

Result<void> validate_phase_status(const std::string& status) {
    // The match is exact: "Complete", "done" and the empty text are all refused. Update later
    // compares the stored status with `kComplete`, so another spelling would miss the milestone.
    if (status == "pending" || status == "active" || status == kComplete || status == "skipped") return {};
    return fail(AppError::invalid(
        fmt::format("invalid phase status '{}': must be pending, active, complete, or skipped", status)));
}

// `version_db` is kept as a plain pointer, so what it points to has to live as long as the
// service. It and `snapshots` may be null, which turns milestone snapshots off and leaves the rest
// working.
PhaseService::PhaseService(std::shared_ptr<db::DbMutex> db, std::shared_ptr<const sync::LocalWriteRoad> road,
                           sync::LocalWriteRoad::VersionDb* version_db,
                           std::shared_ptr<snapshots::SnapshotTaker> snapshots)
    : db_(std::move(db)), road_(std::move(road)), version_db_(version_db), snapshots_(std::move(snapshots)) {}

Result<PhasePage> PhaseService::list(const char* holder, const std::string& project_id, std::uint32_t page_size,
                                     const std::optional<std::string>& after) const {
    // Without a cursor this default start is passed on unchanged. A cursor that cannot be read
    // ends the call before the lock is taken.
    db::queries::PhasePageStart start;
    if (after) {
        auto read = plan::read_phase_cursor(*after);
        if (!read) return fail(std::move(read.error()));
        start = std::move(*read);
    }
    auto connection = db::lock_db(db_, holder);
    if (!connection) return fail(connection.error());
    auto phases = db::queries::list_phases_page(**connection, project_id, page_size, start);
    if (!phases) return fail(phases.error());
    PhasePage page;
    page.data = std::move(*phases);
    // A result longer than the page size shows that more rows follow. The surplus row has to go
    // before the cursor is made, because the cursor is built from the last row kept: with a page
    // size of 20 and 21 rows, 20 are returned and the cursor comes from the 20th. With 20 rows or
    // fewer, `has_more` and the cursor keep their defaults.
    if (page.data.size() > page_size) {
        page.data.pop_back();
        page.has_more = true;
        page.next_cursor = plan::phase_cursor(page.data.back());
    }
    return page;
}

Result<Phase> PhaseService::get(const char* holder, const std::string& id) const {
    auto connection = db::lock_db(db_, holder);
    if (!connection) return fail(connection.error());
    return db::queries::get_phase_row(**connection, id);
}

// The optional keeps a phase that is not in the project apart from a query that failed.
Result<std::optional<Phase>> PhaseService::find_in_project(const char* holder, const std::string& project_id,
                                                           const std::string& id) const {
    auto connection = db::lock_db(db_, holder);
    if (!connection) return fail(connection.error());
    return db::queries::find_phase_in_project(**connection, project_id, id);
}

Result<Phase> PhaseService::create(const char* holder, const NewPhase& sent, sync::WriteActor actor) const {
    // Checked with the same default that create_row stores, so a phase sent without a status
    // passes as "pending".
    if (auto ok = validate_phase_status(sent.status.value_or("pending")); !ok) return fail(ok.error());
    // `sent` is const, so the agent text rules work on this copy. For any other kind of actor the
    // texts go on as they were sent.
    NewPhase phase = sent;
    if (actor.kind == "agent") {
        if (auto ok = take_agent_texts(&phase.name, phase.description, phase.acceptance_criteria, phase.boundary,
                                       phase.deliverables, phase.dependencies, nullptr);
            !ok) {
            return fail(ok.error());
        }
    }
    auto connection = db::lock_db(db_, holder);
    if (!connection) return fail(connection.error());
    db::Connection& held = **connection;
    // An unknown project is the caller's mistake, not a constraint failure of ours.
    auto known = db::queries::project_exists(held, phase.project_id);
    if (!known) return fail(known.error());
    if (!*known) return fail(AppError::not_found("project not found: " + phase.project_id));
    auto id = db::new_row_id(held);
    if (!id) return fail(id.error());
    // The row is built from `phase`, not `sent`; otherwise the result of the agent text rules
    // would be lost.
    auto written = road_->create(held, phase.project_id, kEntity, create_row(*id, phase), actor);
    if (!written) return fail(written.error());
    return db::queries::get_phase_row(held, *id);
}

Result<Phase> PhaseService::update(const char* holder, const std::string& id, const PhaseChanges& sent,
                                   sync::WriteActor actor) const {
    // No status means no change and needs no check, but an empty text is a sent value and is
    // refused.
    if (sent.status) {
        if (auto ok = validate_phase_status(*sent.status); !ok) return fail(ok.error());
    }
    PhaseChanges changes = sent;
    if (actor.kind == "agent") {
        using utterance_scan::present;
        if (auto ok = take_agent_texts(present(changes.name), changes.description, changes.acceptance_criteria,
                                       changes.boundary, changes.deliverables, changes.dependencies,
                                       present(changes.path_globs));
            !ok) {
            return fail(ok.error());
        }
    }
    auto connection = db::lock_db(db_, holder);
    if (!connection) return fail(connection.error());
    db::Connection& held = **connection;
    // Read first, under the same hold as the write, because the later steps need it: the project
    // id for the road, the former status for the milestone test, and the row itself, which the
    // road receives.
    auto stored = road_->read_row(held, kEntity, id);
    if (!stored) return fail(stored.error());
    if (!*stored) return fail(AppError::not_found("phase not found: " + util::text::quoted_value(id)));
    const std::string project_id = text_member(**stored, "project_id");
    // Reported as an internal error because the stored row is at fault, whereas an unknown id
    // above is the caller's mistake.
    if (project_id.empty()) return fail(AppError::internal(fmt::format("phase {}: row missing project_id", id)));
    // Has to be copied out before the row is moved into the road's update, since `stored` cannot
    // be relied on afterwards.
    const std::string former_status = text_member(**stored, "status");
    auto written = road_->update(held, project_id, kEntity, id, requested_values(changes), std::move(**stored), actor);
    if (!written) return fail(written.error());
    auto phase = db::queries::get_phase_row(held, id);
    if (!phase) return fail(phase.error());
    // Only the step into complete counts: going from active to complete asks for a snapshot, while
    // renaming a phase that is already complete does not. take_milestone returns nothing, so its
    // outcome cannot turn the finished update into a failure.
    if (phase->status == kComplete && former_status != kComplete) take_milestone(held, *phase);
    return phase;
}

Result<void> PhaseService::remove(const char* holder, const std::string& id, sync::WriteActor actor) const {
    auto connection = db::lock_db(db_, holder);
    if (!connection) return fail(connection.error());
    db::Connection& held = **connection;
    // The road needs the project id, which the caller does not give. A failed read ends the call
    // before anything is removed.
    auto stored = db::queries::get_phase_row(held, id);
    if (!stored) return fail(stored.error());
    auto written = road_->remove(held, stored->project_id, kEntity, id, actor);
    if (!written) return fail(written.error());
    return {};
}

// Runs under the caller's main lock; the version lock is taken after it, the program-wide order.
void PhaseService::take_milestone(db::Connection& held, const Phase& phase) const {
    // With either one absent there is no snapshot to take, and this is not logged.
    if (!version_db_ || !snapshots_) return;
    auto version = version_db_->lock();
    // `*version` is the guard, `**version` the holder that may be empty and `***version` the open
    // database. The failed lock has to be tested first, because a failed result must not be
    // dereferenced.
    if (!version || !**version) {
        // The text follows the test that failed: a lock that was obtained means the database
        // inside is not open, otherwise the lock itself was refused. Either way the phase is
        // already written, so the problem is logged as a warning and the update still succeeds.
        const std::string error(version ? std::string_view("the version history database is not open") : core::kPoisonedLockText);
        logging::warn(kRouteTarget, "milestone snapshot failed", {{"phase_id", phase.id}, {"error", error}});
        return;
    }
    // Fixed here, under the lock, and stored by the taker; its own failures are its to log.
    snapshots_->milestone(held, ***version, snapshots::milestone_label(phase.name));
}

}  // namespace kestrune::services::phases
