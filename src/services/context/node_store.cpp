/*
 * Inserts and patches context nodes through a connection the caller already holds, locking nothing
 * itself. Both writes validate type and scope level, screen the content, run the row query and
 * return the node as loaded afterwards. The checks come before the first database call, so a
 * refused value leaves the database untouched. The two validators also serve the service that
 * writes through the sync road.
 */
#include "services/context/node_store.hpp"

#include <fmt/format.h>

#include "db/row_id.hpp"
#include "logging/log.hpp"
#include "services/context/sanitiser.hpp"

namespace kestrune::services::context {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::db::context_node";

// Blocked content fails; Suspicious content goes on after `warn` logged it.
template <typename Warn>
Result<void> screen_content(const std::string& content, Warn&& warn) {
    // `warn` receives the reason only when the verdict lets the content through; the blocked path
    // moves it into the error.
    SanitizeVerdict verdict = sanitize_context_content(content);
    if (verdict.blocked()) return fail(AppError::content_blocked(std::move(verdict.reason)));
    if (verdict.suspicious()) warn(verdict.reason);
    return {};
}

// A change that is neither Set nor Clear leaves the target as stored, so an id can be kept,
// replaced or removed.
void apply_change(std::optional<std::string>& target, const IdChange& change) {
    if (change.kind == IdChange::Kind::Set) target = change.value;
    if (change.kind == IdChange::Kind::Clear) target.reset();
}

}  // namespace

Result<void> validate_context_node_type(std::string_view type) {
    // The match is exact, case included: "rule" passes, "Rule" fails.
    if (type == "rule" || type == "spec" || type == "standard") return {};
    return fail(AppError::invalid(fmt::format("invalid context_node type '{}': must be rule, spec, or standard", type)));
}

Result<void> validate_scope_level(std::string_view scope_level) {
    if (scope_level == "project" || scope_level == "domain" || scope_level == "feature") return {};
    return fail(
        AppError::invalid(fmt::format("invalid scope_level '{}': must be project, domain, or feature", scope_level)));
}

Result<ContextNode> insert_context_node(db::Connection& held, const NewContextNode& node) {
    if (auto ok = validate_context_node_type(node.type); !ok) return fail(ok.error());
    if (auto ok = validate_scope_level(node.scope_level); !ok) return fail(ok.error());
    auto screened = screen_content(node.content, [&](const std::string& reason) {
        logging::warn(kTarget, "context_node create: content flagged Suspicious by sanitizer (persisting anyway)",
                      {{"project_id", node.project_id}, {"name", node.name}, {"node_type", node.type},
                       {"reason", reason}});
    });
    if (!screened) return fail(screened.error());
    // The id is made up front so that the new row can be loaded by it after the insert.
    auto id = db::new_row_id(held);
    if (!id) return fail(id.error());
    // Filled by position, so the order here must match the members of the row type.
    const db::queries::NewContextNodeRow row{*id,          node.project_id, node.name,     node.type,   node.scope_level,
                                             node.scope_name, node.content, node.phase_id, node.task_id};
    if (auto ok = db::queries::insert_context_node_row(held, row); !ok) return fail(ok.error());
    return db::queries::load_context_node(held, *id);
}

Result<ContextNode> patch_context_node(db::Connection& held, const std::string& id, const ContextNodePatch& patch) {
    if (patch.type) {
        if (auto ok = validate_context_node_type(*patch.type); !ok) return fail(ok.error());
    }
    if (patch.scope_level) {
        if (auto ok = validate_scope_level(*patch.scope_level); !ok) return fail(ok.error());
    }
    // Only new content is screened; a patch without it leaves the stored text unjudged.
    if (patch.content) {
        auto screened = screen_content(*patch.content, [&](const std::string& reason) {
            logging::warn(kTarget, "context_node update: content flagged Suspicious by sanitizer (persisting anyway)",
                          {{"node_id", id}, {"reason", reason}});
        });
        if (!screened) return fail(screened.error());
    }
    auto stored = db::queries::load_context_node(held, id);
    if (!stored) return fail(stored.error());
    // The row update takes a whole node, so the patch is laid over the stored one: fields it does
    // not name are passed back with their loaded values.
    ContextNode next = std::move(*stored);
    if (patch.name) next.name = *patch.name;
    if (patch.type) next.type = *patch.type;
    if (patch.scope_level) next.scope_level = *patch.scope_level;
    if (patch.scope_name) next.scope_name = *patch.scope_name;
    if (patch.content) next.content = *patch.content;
    if (patch.active) next.active = *patch.active;
    apply_change(next.phase_id, patch.phase_id);
    apply_change(next.task_id, patch.task_id);
    if (auto ok = db::queries::update_context_node_row(held, next); !ok) return fail(ok.error());
    return db::queries::load_context_node(held, id);
}

}  // namespace kestrune::services::context
