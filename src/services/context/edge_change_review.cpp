/*
 * Settles proposed edge changes one at a time under the database lock. A review loads the
 * proposal, finds out whether it still names an automatic edge, applies the verdict to that edge
 * through the write road, and records the decision last. That order matters: a failure on the edge
 * returns before the proposal is marked, so it can be reviewed again. A proposal with no edge to
 * act on skips the middle step but still has its verdict recorded.
 */
#include "services/context/edge_change_review.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/queries/context_edges.hpp"
#include "logging/log.hpp"

namespace kestrune::services::context {

namespace {

namespace queries = db::queries;

constexpr std::string_view kEntity = "context_edge";
constexpr std::string_view kTarget = "kestrune_lib::api::handlers::edge_change";
constexpr std::string_view kServedStatus = "pending";

std::string_view verb_of(EdgeReview verdict) { return verdict == EdgeReview::Accept ? "accept" : "reject"; }

// The auto edge a pending removal still names: its id and its row as the road reads it.
struct AutoEdge {
    std::string id;
    nlohmann::json row;
};

// The id is logged only when the event still carries one, which tells a reference that was emptied
// from an id whose row could not be found.
void log_edge_gone(std::string_view verb, const EdgeChangeEvent& event) {
    const std::string message = fmt::format("edge-change {}: edge already gone; settling without an op", verb);
    if (event.prior_edge_id && !event.prior_edge_id->empty()) {
        logging::info(kTarget, message, {{"event_id", event.id}, {"edge_id", *event.prior_edge_id}});
    } else {
        logging::info(kTarget, message, {{"event_id", event.id}});
    }
}

// None when there is no edge to act on: an add proposal, or a removal whose edge was deleted
// meanwhile (the schema empties `prior_edge_id` then) or is no longer automatic.
Result<std::optional<AutoEdge>> auto_edge_for_removal(const sync::LocalWriteRoad& road, db::Connection& held,
                                                      const EdgeChangeEvent& event, std::string_view verb) {
    // An empty optional is a success meaning there is nothing to touch; only a failed row read is
    // an error. Actions other than "remove" leave here without a log line.
    if (event.action != "remove") return std::optional<AutoEdge>{};
    if (!event.prior_edge_id || event.prior_edge_id->empty()) {
        log_edge_gone(verb, event);
        return std::optional<AutoEdge>{};
    }
    const std::string& edge_id = *event.prior_edge_id;
    auto row = road.read_row(held, kEntity, edge_id);
    if (!row) return fail(row.error());
    if (!*row) {
        log_edge_gone(verb, event);
        return std::optional<AutoEdge>{};
    }
    // The row is loose JSON, so the field may be absent or not a string. Both cases count as not
    // automatic and are logged as "<missing>", instead of throwing on a wrong type.
    const auto origin = (**row).find("origin");
    const bool text = origin != (**row).end() && origin->is_string();
    if (text && origin->get_ref<const std::string&>() == "auto") {
        // The row travels with the id so that a promotion can hand the road the edge's earlier
        // state without reading it again.
        return std::optional<AutoEdge>{AutoEdge{edge_id, std::move(**row)}};
    }
    logging::info(kTarget, fmt::format("edge-change {}: edge is no longer auto; settling without touching it", verb),
                  {{"event_id", event.id},
                   {"edge_id", edge_id},
                   {"origin", text ? origin->get<std::string>() : std::string("<missing>")}});
    return std::optional<AutoEdge>{};
}

// Keeps the edge as one the deriver leaves alone. `last_verified_at` travels in no operation, so
// it is cleared by a statement of its own after the operation.
Result<void> promote_to_manual(const sync::LocalWriteRoad& road, db::Connection& held, const std::string& project_id,
                               AutoEdge edge, sync::WriteActor actor) {
    // Only the changed fields go in; the null confidence is an explicit value that clears the old
    // one, not an omitted field.
    nlohmann::json manual = nlohmann::json::object();
    manual["origin"] = "manual";
    manual["confidence"] = nullptr;
    manual["signals_json"] = "{}";
    auto written = road.update(held, project_id, kEntity, edge.id, std::move(manual), std::move(edge.row), actor);
    if (!written) return fail(written.error());
    // Runs only once the update has succeeded. A failure here is reported although the edge is
    // already manual, so the caller must not take an error to mean that nothing changed.
    auto cleared = queries::clear_edge_last_verified(held, edge.id);
    if (!cleared) return fail(AppError::internal("clear last_verified_at: " + cleared.error().payload_text()));
    return {};
}

}  // namespace

EdgeChangeReview::EdgeChangeReview(std::shared_ptr<db::DbMutex> db, std::shared_ptr<const sync::LocalWriteRoad> road)
    : db_(std::move(db)), road_(std::move(road)) {}

Result<std::vector<EdgeChangeEvent>> EdgeChangeReview::list(const char* holder, const std::string& project_id,
                                                            const std::optional<std::string>& status) const {
    const std::string wanted = status.value_or(std::string(kServedStatus));
    // An explicit "pending" and an absent status behave alike; the comparison is exact, so
    // "Pending" is refused.
    if (wanted != kServedStatus) {
        return fail(AppError::invalid("only status=pending is supported in v1, got " + wanted));
    }
    auto connection = db::lock_db(db_, holder);
    if (!connection) return fail(connection.error());
    return queries::list_pending_edge_changes(**connection, project_id);
}

Result<EdgeReviewOutcome> EdgeChangeReview::review(const char* holder, const std::string& id, EdgeReview verdict,
                                                   sync::WriteActor actor) const {
    // The guard stays in scope to the end, so the status check, the edge change and the recorded
    // decision all happen under one hold of the lock.
    auto connection = db::lock_db(db_, holder);
    if (!connection) return fail(connection.error());
    db::Connection& held = **connection;
    auto event = queries::load_edge_change(held, id);
    if (!event) return fail(event.error());
    // Checked before the edge is looked at, so a repeated review of a settled proposal cannot
    // delete or promote anything.
    if (event->user_action != "pending") {
        return fail(AppError::conflict(fmt::format("edge_change_event {} already reviewed ({})", id, event->user_action)));
    }
    auto edge = auto_edge_for_removal(*road_, held, *event, verb_of(verdict));
    if (!edge) return fail(edge.error());
    // Stays as it is when there is no edge to act on, whatever the verdict: accepting an add
    // proposal records Accepted and returns AlreadySettled.
    EdgeReviewOutcome outcome = EdgeReviewOutcome::AlreadySettled;
    if (*edge && verdict == EdgeReview::Accept) {
        auto removed = road_->remove(held, event->project_id, kEntity, (*edge)->id, actor);
        if (!removed) return fail(removed.error());
        outcome = EdgeReviewOutcome::Removed;
    } else if (*edge) {
        // Reached only for a rejection, since an accepted removal took the branch above.
        auto promoted = promote_to_manual(*road_, held, event->project_id, std::move(**edge), actor);
        if (!promoted) return fail(promoted.error());
        outcome = EdgeReviewOutcome::Promoted;
    }
    const auto decision = verdict == EdgeReview::Accept ? queries::EdgeChangeDecision::Accepted
                                                        : queries::EdgeChangeDecision::Rejected;
    // The decision follows the verdict, not the outcome.
    auto reviewed = queries::review_edge_change(held, id, decision, std::string(actor.kind));
    if (!reviewed) return fail(reviewed.error());
    return outcome;
}

}  // namespace kestrune::services::context
