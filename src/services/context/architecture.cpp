/*
 * Keeps one document per project as a context node, looked up by name on each call, with nothing
 * cached here. Reading takes the lock for the lookup and the load. Writing settles the text first,
 * then holds the lock once across lookup, create or update, and reload. That single hold keeps two
 * first writes from both finding no node and creating one each.
 */
#include "services/context/architecture.hpp"

#include <nlohmann/json.hpp>

#include "db/lock_guard.hpp"
#include "db/queries/context_nodes.hpp"
#include "db/queries/projects.hpp"
#include "db/row_id.hpp"
#include "logging/log.hpp"
#include "services/context/sanitiser.hpp"
#include "services/utterance_scan/agent_text.hpp"

namespace kestrune::services::context {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::api::handlers::architecture";
constexpr std::string_view kEntity = "context_node";

// Works on a connection the caller has locked, so a write can reload through it within its own
// hold. No node is an empty document, not an error.
Result<ArchitectureDoc> load_architecture_doc(db::Connection& held, const std::string& project_id) {
    auto id = db::queries::find_project_scope_node_id(held, project_id, std::string(db::queries::kArchitectureNodeName));
    if (!id) return fail(id.error());
    if (!*id) return ArchitectureDoc{};
    auto node = db::queries::load_context_node(held, **id);
    if (!node) return fail(node.error());
    return ArchitectureDoc{std::move(node->content), std::move(node->updated_at)};
}

}  // namespace

ArchitectureService::ArchitectureService(std::shared_ptr<db::DbMutex> db,
                                         std::shared_ptr<const sync::LocalWriteRoad> road)
    : db_(std::move(db)), road_(std::move(road)) {}

Result<ArchitectureDoc> ArchitectureService::get(const char* holder, const std::string& project_id) const {
    auto connection = db::lock_db(db_, holder);
    if (!connection) return fail(connection.error());
    return load_architecture_doc(**connection, project_id);
}

Result<ArchitectureDoc> ArchitectureService::put(const char* holder, const std::string& project_id,
                                                 const std::string& sent, sync::WriteActor actor) const {
    // A copy, because the agent check may rewrite the text. It runs before the sanitiser, whose
    // verdict is then about the text that will be stored.
    std::string content = sent;
    if (actor.kind == "agent") {
        if (auto ok = utterance_scan::take_agent_text("content", content); !ok) return fail(ok.error());
    }
    SanitizeVerdict verdict = sanitize_context_content(content);
    if (verdict.blocked()) return fail(AppError::content_blocked(std::move(verdict.reason)));
    if (verdict.suspicious()) {
        logging::warn(kTarget, "architecture update: content flagged Suspicious by sanitizer (persisting anyway)",
                      {{"project_id", project_id}, {"reason", verdict.reason}});
    }
    // Taken only now, so refused content never waits for the lock.
    auto connection = db::lock_db(db_, holder);
    if (!connection) return fail(connection.error());
    db::Connection& held = **connection;
    auto existing =
        db::queries::find_project_scope_node_id(held, project_id, std::string(db::queries::kArchitectureNodeName));
    if (!existing) return fail(existing.error());
    if (!*existing) {
        // The document is a node of its project: an unknown project is the caller's error.
        if (auto known = db::queries::require_project(held, project_id); !known) return fail(known.error());
        auto id = db::new_row_id(held);
        if (!id) return fail(id.error());
        nlohmann::json row = nlohmann::json::object();
        row["id"] = *id;
        row["project_id"] = project_id;
        // Name and project scope are what the lookup searches by; a row stored under others would
        // not be found, and the next write would create a second node.
        row["name"] = db::queries::kArchitectureNodeName;
        row["type"] = "spec";
        row["scope_level"] = "project";
        row["scope_name"] = "";
        row["content"] = content;
        row["phase_id"] = nullptr;
        row["task_id"] = nullptr;
        auto written = road_->create(held, project_id, kEntity, std::move(row), actor);
        if (!written) return fail(written.error());
    } else {
        // Read under the same hold as the update, which gets this row as the state the change
        // starts from.
        auto base = road_->read_row(held, kEntity, **existing);
        if (!base) return fail(base.error());
        if (!*base) return fail(AppError::not_found("context_node not found: " + **existing));
        // Carries the content alone, so the change names no other column of the node.
        nlohmann::json after = nlohmann::json::object();
        after["content"] = content;
        auto written = road_->update(held, project_id, kEntity, **existing, std::move(after), std::move(**base), actor);
        if (!written) return fail(written.error());
    }
    // Read back instead of echoing the input: the caller gets the stored content, redactions
    // included, with the node's own timestamp.
    return load_architecture_doc(held, project_id);
}

}  // namespace kestrune::services::context
