/*
 * Writes up to three kinds of records for one pending change, all under a single hold of the main
 * lock. ingest_change checks the change, claims it, lets Ingestion run its node, mapping and edge
 * stages in that order, and completes the claim. The stages share a Progress, which carries the
 * node id from the first stage to the later ones and tells the failure path whether anything was
 * written. On a failed stage settle_failed_claim uses it to choose between completing and
 * releasing the claim, and the caller receives the stage's own error.
 */
#include "services/change_review/ingestion.hpp"

#include <array>
#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/lock_guard.hpp"
#include "db/queries/change_review.hpp"
#include "db/queries/context_edges.hpp"
#include "db/row_id.hpp"
#include "logging/log.hpp"
#include "services/change_review/review.hpp"

namespace kestrune::services::change_review {

namespace {
constexpr std::string_view kTarget = "kestrune_lib::services::ingestion";
// The refusal messages in node_stage spell out these names and the scope levels, so a change to
// either list needs the same change there.
constexpr std::array<std::string_view, 3> kNodeTypes = {"rule", "spec", "standard"};
constexpr std::array<std::string_view, 3> kScopeLevels = {"project", "domain", "feature"};

// The comparison is exact and case-sensitive: "rule" passes, "Rule" does not.
template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& names, std::string_view text) {
    return std::find(names.begin(), names.end(), text) != names.end();
}

// What one ingestion has done so far; `committed` never goes back once a record is written.
struct Progress {
    // Can be set while `committed` is still false, when the request names an existing node, so its
    // presence is no sign of a written record.
    std::optional<std::string> node_id;
    // A view of a string literal set at the start of each stage; after a failure it names the
    // stage that failed, for the log.
    std::string_view stage;
    bool committed = false;
};

// Serves one ingestion. It borrows the connection and the road by reference, so it must not
// outlive the lock guard the connection comes from.
class Ingestion {
public:
    Ingestion(db::Connection& connection, const sync::LocalWriteRoad& road, std::string project_id,
              sync::WriteActor actor)
        : connection_(connection), road_(road), project_id_(std::move(project_id)), actor_(actor) {}

    // The node comes first because the mapping and the edges may refer to it through the
    // placeholder. The first failure stops the run and undoes nothing: if the second of three
    // edges is refused, the first stays written and the third is not tried.
    Result<void> run(const IngestRequest& request) {
        if (auto node = node_stage(request); !node) return node;
        if (request.new_file_mapping) {
            if (auto mapping = mapping_stage(*request.new_file_mapping); !mapping) return mapping;
        }
        if (request.new_edges) {
            for (const auto& edge : *request.new_edges) {
                if (auto written = edge_stage(edge); !written) return written;
            }
        }
        return {};
    }

    // Meaningful after a failed run as well as a good one; ingest_change reads it in both cases.
    const Progress& progress() const { return progress_; }

private:
    Result<void> node_stage(const IngestRequest& request) {
        progress_.stage = "node";
        if (!request.new_node) {
            // May leave the id empty. That is no error in itself; only a later mapping or edge
            // that needs the placeholder is then refused.
            progress_.node_id = request.target_node_id;
            return {};
        }
        const NewNode& node = *request.new_node;
        // Both checks come before the first write, so a bad type or scope level always leads to
        // the claim being released.
        if (!one_of(kNodeTypes, node.type)) {
            return fail(AppError::invalid(
                fmt::format("invalid context_node type '{}': must be rule, spec, or standard", node.type)));
        }
        if (!one_of(kScopeLevels, node.scope_level)) {
            return fail(AppError::invalid(
                fmt::format("invalid scope_level '{}': must be project, domain, or feature", node.scope_level)));
        }
        auto id = db::new_row_id(connection_);
        if (!id) return fail(std::move(id.error()));
        // A missing scope name is stored as an empty string, while the phase and the task are
        // explicit nulls.
        nlohmann::json row = {{"id", *id},
                              {"project_id", node.project_id},
                              {"name", node.name},
                              {"type", node.type},
                              {"scope_level", node.scope_level},
                              {"scope_name", node.scope_name.value_or("")},
                              {"content", node.content},
                              {"phase_id", nullptr},
                              {"task_id", nullptr}};
        if (auto written = write(node.project_id, "context_node", std::move(row)); !written) return written;
        logging::debug(kTarget, "node created", {{"node_id", *id}});
        // Set only after the write succeeded, so the placeholder can never resolve to a node that
        // was not stored. The move empties the local id, so the log line has to come before it.
        progress_.node_id = std::move(*id);
        return {};
    }

    Result<void> mapping_stage(const NewFileMapping& mapping) {
        progress_.stage = "file_mapping";
        std::string node_id = mapping.context_node_id;
        // An empty id counts as the placeholder here, but not in an edge, where only the exact
        // placeholder text is replaced.
        if (node_id.empty() || node_id == kNewNodePlaceholder) {
            auto resolved = placeholder_node("new_file_mapping");
            if (!resolved) return fail(std::move(resolved.error()));
            node_id = std::move(*resolved);
        }
        auto id = db::new_row_id(connection_);
        if (!id) return fail(std::move(id.error()));
        nlohmann::json row = {{"id", *id},
                              {"project_id", mapping.project_id},
                              {"glob_pattern", mapping.glob_pattern},
                              {"context_node_id", node_id}};
        return write(mapping.project_id, "file_mapping", std::move(row));
    }

    // Both ends are resolved and every check passes before a row id is drawn, so a refused edge
    // writes nothing itself; records from earlier stages remain.
    Result<void> edge_stage(const NewEdge& edge) {
        progress_.stage = "edge";
        auto source = resolve_end(edge.source_node_id, "edge source");
        if (!source) return fail(std::move(source.error()));
        auto target = resolve_end(edge.target_node_id, "edge target");
        if (!target) return fail(std::move(target.error()));
        if (auto known = db::queries::validate_edge_relationship(edge.relationship); !known) return known;
        // Compared after the placeholder is replaced, so a hidden self-edge is caught too: with
        // node n1, an edge from __new_node__ to n1 becomes n1 to n1 and is refused.
        if (*source == *target) {
            return fail(AppError::invalid(
                fmt::format("self-edge rejected: source and target are the same node ({})", *source)));
        }
        auto id = db::new_row_id(connection_);
        if (!id) return fail(std::move(id.error()));
        nlohmann::json row = {{"id", *id},
                              {"source_node_id", *source},
                              {"target_node_id", *target},
                              {"relationship", edge.relationship}};
        // An edge row carries no project of its own, so the change's project is passed to the
        // road.
        return write(project_id_, "context_edge", std::move(row));
    }

    Result<std::string> resolve_end(const std::string& given, std::string_view which) {
        if (given == kNewNodePlaceholder) return placeholder_node(which);
        return given;
    }

    // `which` names the part of the request at fault and goes only into the message.
    Result<std::string> placeholder_node(std::string_view which) {
        if (!progress_.node_id) {
            return fail(AppError::invalid(fmt::format("{} references __new_node__ but no node was created", which)));
        }
        // Answers a copy, because further edges and the claim's completion still need the id.
        return *progress_.node_id;
    }

    // The road applies the row and records its operation in one transaction and answers an
    // error only when that transaction did not commit, so success alone marks a written record.
    Result<void> write(std::string_view project_id, std::string_view entity, nlohmann::json row) {
        auto written = road_.create(connection_, project_id, entity, std::move(row), actor_);
        if (!written) return fail(std::move(written.error()));
        // Set after every successful write and never cleared, so one stored record is enough to
        // rule out releasing the claim.
        progress_.committed = true;
        return {};
    }

    db::Connection& connection_;
    const sync::LocalWriteRoad& road_;
    std::string project_id_;
    sync::WriteActor actor_;
    Progress progress_;
};

// A change's records belong to the change's project; naming another one is the caller's mistake.
Result<void> check_projects(const IngestRequest& request, const std::string& id, const std::string& project_id) {
    // Builds the same message for both parts, with the offending part and the project it named. An
    // absent part is not checked, and edges name no project.
    auto refuse = [&](std::string_view what, const std::string& named) {
        return fail(AppError::invalid(fmt::format("{} names project {}, but change_event {} belongs to project {}",
                                                  what, named, id, project_id)));
    };
    if (request.new_node && request.new_node->project_id != project_id) {
        return refuse("new_node", request.new_node->project_id);
    }
    if (request.new_file_mapping && request.new_file_mapping->project_id != project_id) {
        return refuse("new_file_mapping", request.new_file_mapping->project_id);
    }
    return {};
}

// After a failed step: keep what was written (completing the claim with the node known so far),
// or hand the change back to review when nothing was.
void settle_failed_claim(db::Connection& connection, const std::string& id, const Progress& progress,
                         const AppError& error) {
    const std::string text = error.to_string();
    Result<std::int64_t> bookkeeping;
    if (progress.committed) {
        logging::warn(kTarget,
                      "ingestion: a later op failed after an earlier one committed; completing the claim with the "
                      "committed node",
                      {{"file_path", id}, {"stage", progress.stage}, {"error", text}});
        // If the node was stored and the mapping then failed, the change ends up ingested with
        // that node. Releasing it would let a second ingestion create the node again. The id may
        // be empty when the records written needed no node.
        bookkeeping = db::queries::complete_change_claim(connection, id, progress.node_id);
    } else {
        logging::warn(kTarget, "ingestion failed before any op committed; releasing claim",
                      {{"file_path", id}, {"stage", progress.stage}, {"error", text}});
        bookkeeping = db::queries::release_change_claim(connection, id);
    }
    // A failure here is only logged, so that the caller still gets the error of the stage that
    // failed.
    if (!bookkeeping) {
        logging::warn(kTarget, "ingest claim bookkeeping failed; event stays claimed",
                      {{"file_path", id}, {"error", bookkeeping.error().to_string()}});
    }
}
}  // namespace

Result<IngestOutcome> ingest_change(const std::shared_ptr<db::DbMutex>& db, const char* holder,
                                    const sync::LocalWriteRoad& road, const std::string& id,
                                    const IngestRequest& request, sync::WriteActor actor) {
    if (!db) return fail(AppError::unavailable("the main database is not open"));
    auto guard = db::lock_db(*db, holder);
    if (!guard) return fail(std::move(guard.error()));
    // Borrowed from the guard, which lives until the function returns; the state check, the claim,
    // the writes and the completion thus share one hold.
    db::Connection& connection = **guard;
    logging::info(kTarget, "ingestion started", {{"file_path", id}});

    auto state = db::queries::select_change_review_state(connection, id);
    if (!state) return fail(std::move(state.error()));
    // An unknown id and an already reviewed change both end here.
    if (!*state || (*state)->user_action != "pending") return fail(change_not_pending_error(connection, id));
    const std::string project_id = (*state)->project_id;
    // Runs before the claim, so a refusal leaves the change pending and there is nothing to
    // release.
    if (auto checked = check_projects(request, id, project_id); !checked) return fail(std::move(checked.error()));

    auto claimed = db::queries::claim_pending_change(connection, id);
    if (!claimed) return fail(std::move(claimed.error()));
    // The claim must have changed exactly one row; with any other count nothing has been written
    // and the ingestion stops.
    if (*claimed != 1) return fail(change_not_pending_error(connection, id));

    Ingestion ingestion(connection, road, project_id, actor);
    if (auto ran = ingestion.run(request); !ran) {
        // The error is lent to the settling step first and moved to the caller after it; the other
        // order would log an emptied error.
        settle_failed_claim(connection, id, ingestion.progress(), ran.error());
        return fail(std::move(ran.error()));
    }
    const auto& node_id = ingestion.progress().node_id;
    auto completed = db::queries::complete_change_claim(connection, id, node_id);
    if (!completed) return fail(std::move(completed.error()));
    // Exactly one row must still carry the claim. Any other count is reported as an internal
    // error, although the records written by the stages stay.
    if (*completed != 1) {
        return fail(AppError::internal(fmt::format("change_event {}: ingest claim missing at completion", id)));
    }
    logging::info(kTarget, "ingestion complete", {{"file_path", id}});
    // The id is copied out of the ingestion's progress. It can also be an existing node the
    // request named, or be empty when there was neither; a request with no parts at all still
    // marks the change ingested.
    return IngestOutcome{id, node_id, true};
}

}  // namespace kestrune::services::change_review
