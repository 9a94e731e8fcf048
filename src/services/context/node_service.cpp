/*
 * Lists, reads and writes context nodes, with every write going through road_. Create and update
 * follow one path: copy the request, let agent text be rewritten in the copy, check the members,
 * screen the content, and only then lock the database, check references, hand JSON to the road and
 * load the row again. The order matters because each step works on what the one before it left.
 * Between calls the service keeps nothing but the shared database and road. Results carry
 * failures, and the first one ends the call.
 */
#include "services/context/node_service.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/lock_guard.hpp"
#include "db/queries/context_node_marks.hpp"
#include "db/queries/entity_projects.hpp"
#include "db/queries/projects.hpp"
#include "db/row_id.hpp"
#include "logging/log.hpp"
#include "services/context/hidden_nodes.hpp"
#include "services/context/node_source.hpp"
#include "services/context/node_store.hpp"
#include "services/context/sanitiser.hpp"
#include "services/utterance_scan/agent_text.hpp"

namespace kestrune::services::context {

namespace {

constexpr std::string_view kEntity = "context_node";
constexpr std::string_view kCreateTarget = "kestrune_lib::api::handlers::context_node";
constexpr std::string_view kUpdateTarget = "kestrune_lib::api::handlers::context_node::context_node_write";

// The limit is inclusive and counts bytes, not characters: a name of 255 ASCII letters passes, one
// of 128 two-byte characters is 256 bytes and fails.
Result<void> check_size(std::string_view member, const std::string& text, std::size_t limit) {
    if (text.size() <= limit) return {};
    return fail(AppError::invalid(fmt::format("{} exceeds maximum size of {} bytes", member, limit)));
}

Result<void> check_name(const std::string& name) {
    if (name.empty()) return fail(AppError::invalid("name must not be empty"));
    return check_size("name", name, kMaxNodeNameBytes);
}

// The members given, in the order name, content, type, scope level; the first failure wins.
Result<void> check_members(const std::string* name, const std::string* content, const std::string* type,
                           const std::string* scope_level) {
    // A null pointer stands for a member the request leaves out, so it is skipped. Create passes
    // all four; update passes those it changes.
    if (name) {
        if (auto ok = check_name(*name); !ok) return ok;
    }
    if (content) {
        if (auto ok = check_size("content", *content, kMaxNodeContentBytes); !ok) return ok;
    }
    if (type) {
        if (auto ok = validate_context_node_type(*type); !ok) return ok;
    }
    if (scope_level) return validate_scope_level(*scope_level);
    return {};
}

// The verdict decides between three ends: blocked fails, suspicious calls `warn` and succeeds,
// anything else succeeds in silence. `warn` is a parameter because create and update log different
// targets and fields.
template <typename Warn>
Result<void> screen(const std::string& content, Warn&& warn) {
    SanitizeVerdict verdict = sanitize_context_content(content);
    if (verdict.blocked()) return fail(AppError::content_blocked(std::move(verdict.reason)));
    if (verdict.suspicious()) warn(verdict.reason);
    return {};
}

// A phase or task of another project would reach members who lack that row and fail their apply
// on the foreign key, so it is refused here, as is an id that names no row.
Result<void> check_same_project(db::Connection& held, std::string_view kind, const std::string& id,
                                const std::string& project_id) {
    // `owner` has two layers: the outer one fails when the query does, the inner one is empty when
    // the id names no row. Only past both tests can the project be compared.
    auto owner = db::queries::project_id_of_entity(held, std::string(kind), id);
    if (!owner) return fail(owner.error());
    if (!*owner) return fail(AppError::not_found(fmt::format("{} not found: {}", kind, id)));
    if (**owner == project_id) return {};
    return fail(AppError::invalid(fmt::format("invalid {}_id: {} belongs to another project", kind, kind)));
}

Result<void> check_references(db::Connection& held, const std::string& project_id, const std::string* phase_id,
                              const std::string* task_id) {
    if (phase_id) {
        if (auto ok = check_same_project(held, "phase", *phase_id, project_id); !ok) return ok;
    }
    if (task_id) return check_same_project(held, "task", *task_id, project_id);
    return {};
}

// The pointer leads into the caller's optional and is valid only while that optional lives and
// keeps its value.
const std::string* given(const std::optional<std::string>& value) { return value ? &*value : nullptr; }
// Null both for an absent change and for one that clears, since neither names a row whose project
// must be checked.
const std::string* set_to(const std::optional<std::optional<std::string>>& change) {
    return change && *change ? &**change : nullptr;
}

// An absent value becomes JSON null rather than a missing key, which is how update writes a
// cleared phase or task.
nlohmann::json optional_json(const std::optional<std::string>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

ContextNodeService::ContextNodeService(std::shared_ptr<db::DbMutex> db, std::shared_ptr<const sync::LocalWriteRoad> road)
    : db_(std::move(db)), road_(std::move(road)) {}

Result<ContextNodePage> ContextNodeService::list(const char* holder, const std::string& project_id,
                                                 std::uint32_t page_size,
                                                 const std::optional<std::string>& after) const {
    auto connection = db::lock_db(db_, holder);
    if (!connection) return fail(connection.error());
    db::Connection& held = **connection;
    auto nodes = db::queries::list_context_nodes_page(held, project_id, page_size, after);
    if (!nodes) return fail(nodes.error());
    ContextNodePage page;
    // A surplus row means more nodes follow. It is dropped before the cursor is taken, so the next
    // page resumes from the last node returned here and not from the one cut off.
    if (nodes->size() > page_size) {
        nodes->resize(page_size);
        page.has_more = true;
        page.next_cursor = nodes->back().created_at;
    }
    // Both sets are read under the same hold as the page, so the marks match it.
    auto imported = db::queries::imported_context_node_ids(held, project_id);
    if (!imported) return fail(imported.error());
    auto hidden = hidden_context_node_ids(held, project_id);
    if (!hidden) return fail(hidden.error());
    page.data.reserve(nodes->size());
    for (ContextNode& node : *nodes) {
        // Source and mark are worked out before the push, because std::move(node) gives away the
        // node whose id they look up.
        std::string source(classify_context_node_source(node, *imported));
        const bool agent_hidden = hidden->contains(node.id);
        page.data.push_back({std::move(node), std::move(source), agent_hidden});
    }
    return page;
}

Result<ContextNode> ContextNodeService::get(const char* holder, const std::string& id) const {
    auto connection = db::lock_db(db_, holder);
    if (!connection) return fail(connection.error());
    return db::queries::load_context_node(**connection, id);
}

Result<ContextNode> ContextNodeService::create(const char* holder, const ContextNodeCreate& sent,
                                               sync::WriteActor actor) const {
    // A copy, since `sent` is const and agent texts are rewritten in place through the pointers
    // passed below.
    ContextNodeCreate node = sent;
    // Runs ahead of the size checks and the sanitiser, so both judge the text that will be stored
    // and not the text as sent.
    if (actor.kind == "agent") {
        if (auto ok = utterance_scan::take_agent_texts({{"name", &node.name},
                                                        {"scope_name", utterance_scan::present(node.scope_name)},
                                                        {"content", &node.content}});
            !ok) {
            return fail(ok.error());
        }
    }
    if (auto ok = check_members(&node.name, &node.content, &node.type, &node.scope_level); !ok) return fail(ok.error());
    // The warning is logged before the lock and the reference checks, so it can appear for a
    // create that fails afterwards.
    auto screened = screen(node.content, [&](const std::string& reason) {
        logging::warn(kCreateTarget, "context_node create: content flagged Suspicious by sanitizer (persisting anyway)",
                      {{"project_id", node.project_id}, {"name", node.name}, {"node_type", node.type},
                       {"reason", reason}});
    });
    if (!screened) return fail(screened.error());
    auto connection = db::lock_db(db_, holder);
    if (!connection) return fail(connection.error());
    db::Connection& held = **connection;
    if (auto known = db::queries::require_project(held, node.project_id); !known) return fail(known.error());
    if (auto ok = check_references(held, node.project_id, given(node.phase_id), given(node.task_id)); !ok) {
        return fail(ok.error());
    }
    // The id is made here because the row must carry it and the read-back at the end needs it
    // after `row` has been moved away.
    auto id = db::new_row_id(held);
    if (!id) return fail(id.error());
    nlohmann::json row = nlohmann::json::object();
    row["id"] = *id;
    row["project_id"] = node.project_id;
    row["name"] = node.name;
    row["type"] = node.type;
    row["scope_level"] = node.scope_level;
    row["scope_name"] = node.scope_name.value_or("");
    row["content"] = node.content;
    row["phase_id"] = optional_json(node.phase_id);
    row["task_id"] = optional_json(node.task_id);
    auto written = road_->create(held, node.project_id, kEntity, std::move(row), actor);
    if (!written) return fail(written.error());
    // Loaded under the same lock as the write, so the answer is the row as stored, with no other
    // lock holder's change in between.
    return db::queries::load_context_node(held, *id);
}

Result<ContextNode> ContextNodeService::update(const char* holder, const std::string& id,
                                               const ContextNodeUpdate& sent, sync::WriteActor actor) const {
    ContextNodeUpdate changes = sent;
    if (actor.kind == "agent") {
        if (auto ok = utterance_scan::take_agent_texts({{"name", utterance_scan::present(changes.name)},
                                                        {"scope_name", utterance_scan::present(changes.scope_name)},
                                                        {"content", utterance_scan::present(changes.content)}});
            !ok) {
            return fail(ok.error());
        }
    }
    if (auto ok = check_members(given(changes.name), given(changes.content), given(changes.type),
                                given(changes.scope_level));
        !ok) {
        return fail(ok.error());
    }
    if (changes.content) {
        auto screened = screen(*changes.content, [&](const std::string& reason) {
            logging::warn(kUpdateTarget,
                          "context_node update: content flagged Suspicious by sanitizer (persisting anyway)",
                          {{"node_id", id}, {"reason", reason}});
        });
        if (!screened) return fail(screened.error());
    }
    auto connection = db::lock_db(db_, holder);
    if (!connection) return fail(connection.error());
    db::Connection& held = **connection;
    // The stored row serves twice: it tells which project the node belongs to, as the request
    // names none, and it goes to the road as the base of the change.
    auto base = road_->read_row(held, kEntity, id);
    if (!base) return fail(base.error());
    if (!*base) return fail(AppError::not_found("context_node not found: " + id));
    const auto project = (**base).find("project_id");
    if (project == (**base).end() || !project->is_string()) {
        return fail(AppError::internal(fmt::format("context_node {}: row missing project_id", id)));
    }
    // Copied out as a string because the row it comes from is moved into the road's update below.
    const std::string project_id = project->get<std::string>();
    if (auto ok = check_references(held, project_id, set_to(changes.phase_id), set_to(changes.task_id)); !ok) {
        return fail(ok.error());
    }
    // Only what the request names, in column order; `updated_at` is never part of it.
    nlohmann::json patch = nlohmann::json::object();
    if (changes.name) patch["name"] = *changes.name;
    if (changes.type) patch["type"] = *changes.type;
    if (changes.scope_level) patch["scope_level"] = *changes.scope_level;
    if (changes.scope_name) patch["scope_name"] = *changes.scope_name;
    if (changes.content) patch["content"] = *changes.content;
    if (changes.active) patch["active"] = *changes.active;
    // The outer optional decides whether the key exists, the inner one its value: absent adds
    // nothing, given but empty writes null, given with an id writes that id.
    if (changes.phase_id) patch["phase_id"] = optional_json(*changes.phase_id);
    if (changes.task_id) patch["task_id"] = optional_json(*changes.task_id);
    auto written = road_->update(held, project_id, kEntity, id, std::move(patch), std::move(**base), actor);
    if (!written) return fail(written.error());
    return db::queries::load_context_node(held, id);
}

Result<void> ContextNodeService::remove(const char* holder, const std::string& id, sync::WriteActor actor) const {
    auto connection = db::lock_db(db_, holder);
    if (!connection) return fail(connection.error());
    db::Connection& held = **connection;
    // The road needs the node's project and the caller gives only an id, so the node is loaded
    // first; a failed load ends the delete before the road is called.
    auto node = db::queries::load_context_node(held, id);
    if (!node) return fail(node.error());
    auto written = road_->remove(held, node->project_id, kEntity, id, actor);
    if (!written) return fail(written.error());
    return {};
}

}  // namespace kestrune::services::context
