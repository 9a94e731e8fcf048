/*
 * Brings a project's context nodes into line with its specification fields and constraints. The
 * project row is read once; each field then writes or retires its node, each constraint is
 * written, and constraint nodes not written in this run are retired last. Nodes are looked up by
 * name, so a repeated run updates them instead of adding more. The first error ends the run, and
 * since nothing here begins or commits a transaction, undoing the earlier writes is up to the
 * caller.
 */
#include "services/spec_nodes/spec_node_sync.hpp"

#include "db/queries/file_mappings.hpp"
#include "db/queries/projects.hpp"
#include "services/context/node_store.hpp"
#include "services/spec_nodes/mirror_names.hpp"
#include "services/spec_nodes/mirror_rules.hpp"
#include "sync/effect_seams.hpp"

namespace kestrune::services::spec_nodes {

namespace {

constexpr std::string_view kSearchEntity = "context_node";

}  // namespace

Result<std::string> upsert_spec_mirror_node(db::Connection& held, const std::string& project_id,
                                            const std::string& name, const std::string& type,
                                            const std::string& content) {
    auto found = db::queries::find_project_scope_node_id(held, project_id, name);
    if (!found) return fail(found.error());
    std::string id;
    // An empty optional means no project-scope node has this name yet; a found one is patched, so
    // its id stays the same across runs.
    if (!*found) {
        auto inserted = context::insert_context_node(
            held, context::NewContextNode{project_id, name, type, "project", "", content, std::nullopt, std::nullopt});
        if (!inserted) return fail(inserted.error());
        id = inserted->id;
    } else {
        context::ContextNodePatch patch;
        patch.type = type;
        patch.content = content;
        // A node retired while its field was blank becomes active again here once the field has
        // text.
        patch.active = true;
        auto patched = context::patch_context_node(held, **found, patch);
        if (!patched) return fail(patched.error());
        id = patched->id;
    }
    // The same search seam the committed node writes use: the entry is read back from the row.
    if (auto indexed = sync::post_commit_seams()->reindex(held, kSearchEntity, id); !indexed) {
        return fail(indexed.error());
    }
    return id;
}

// Gives the number of mappings added; 0 is a normal result, for no globs or for a node that
// already has a mapping.
Result<std::uint32_t> ensure_node_file_mappings(db::Connection& held, const std::string& project_id,
                                                const std::string& node_id, const std::vector<std::string>& globs) {
    if (globs.empty()) return 0U;
    auto has = db::queries::node_has_file_mapping(held, project_id, node_id);
    if (!has) return fail(has.error());
    // Mappings the user edited stay as they are; the full set comes back only when none is left.
    if (*has) return 0U;
    // If an insert fails after an earlier one succeeded, the caller must roll back: a later call
    // would find that one mapping and add none of the rest.
    for (const auto& glob : globs) {
        if (auto added = db::queries::insert_file_mapping(held, project_id, glob, node_id); !added) {
            return fail(added.error());
        }
    }
    return static_cast<std::uint32_t>(globs.size());
}

Result<std::uint32_t> deactivate_mirror_node(db::Connection& held, const db::queries::ContextNode& node) {
    // A node already inactive counts as 0, so the caller's sum holds only nodes that changed in
    // this run.
    if (!node.active) return 0U;
    context::ContextNodePatch patch;
    patch.active = false;
    if (auto patched = context::patch_context_node(held, node.id, patch); !patched) return fail(patched.error());
    // A missing entry is no failure: the node is retired either way.
    (void)sync::post_commit_seams()->remove_index(held, kSearchEntity, node.id);
    return 1U;
}

// Gives the id of the live node, or an empty optional when the field has no value, in which case a
// node left from earlier text is deactivated, not deleted.
Result<std::optional<std::string>> sync_mirror_field_node(db::Connection& held, const std::string& project_id,
                                                          const std::string& name, const std::string& text) {
    if (field_has_value(text)) {
        auto written = upsert_spec_mirror_node(held, project_id, name, "spec", text);
        if (!written) return fail(written.error());
        return std::optional<std::string>{std::move(*written)};
    }
    auto found = db::queries::find_project_scope_node_id(held, project_id, name);
    if (!found) return fail(found.error());
    // A blank field that never had a node needs nothing; none is created just to be inactive.
    if (!*found) return std::optional<std::string>{};
    auto node = db::queries::load_context_node(held, **found);
    if (!node) return fail(node.error());
    if (auto retired = deactivate_mirror_node(held, *node); !retired) return fail(retired.error());
    return std::optional<std::string>{};
}

Result<std::uint32_t> retire_orphan_constraint_nodes(db::Connection& held, const std::string& project_id,
                                                     const std::set<std::string>& current) {
    // The same scope arguments the upsert inserts with, so the nodes it created are among those
    // listed.
    auto nodes = db::queries::list_scoped_context_nodes(held, project_id, "project", "");
    if (!nodes) return fail(nodes.error());
    std::uint32_t retired = 0;
    for (const auto& node : *nodes) {
        // Type and prefix must both match, so a node of another type is left alone even if its
        // name begins like a constraint's. When the constraints go from ["A","B"] to ["A"], the
        // name for B is missing from `current` and its node is retired.
        if (node.type != "rule" || !node.name.starts_with(kConstraintNamePrefix) || current.contains(node.name)) continue;
        auto done = deactivate_mirror_node(held, node);
        if (!done) return fail(done.error());
        retired += *done;
    }
    return retired;
}

Result<void> sync_project_spec_nodes(db::Connection& held, const std::string& project_id) {
    auto project = db::queries::read_project(held, project_id);
    if (!project) return fail(project.error());

    // The pointers refer to members of `project`, which has to outlive the loop below.
    const std::pair<std::string_view, const std::string*> fields[] = {
        {kDescriptionNodeName, &project->description},
        {kGoalNodeName, &project->goal_statement},
        {kTechStackNodeName, &project->tech_stack},
        {kNonGoalsNodeName, &project->non_goals},
    };
    for (const auto& [name, text] : fields) {
        auto node_id = sync_mirror_field_node(held, project_id, std::string(name), *text);
        if (!node_id) return fail(node_id.error());
        // With a blank tech stack the id is empty and there is no live node to map files to.
        if (name == kTechStackNodeName && *node_id) {
            auto mapped = ensure_node_file_mappings(held, project_id, **node_id, tech_stack_globs(name));
            if (!mapped) return fail(mapped.error());
        }
    }

    std::set<std::string> written;
    for (const auto& constraint : parse_constraints(project->constraints)) {
        const std::string name = constraint_node_name(constraint);
        // Duplicates give the same name: for ["A","A"] the set holds one entry and the second pass
        // patches the node the first one wrote.
        written.insert(name);
        auto node_id = upsert_spec_mirror_node(held, project_id, name, "rule", constraint);
        if (!node_id) return fail(node_id.error());
        auto mapped = ensure_node_file_mappings(held, project_id, *node_id, infer_constraint_globs(constraint));
        if (!mapped) return fail(mapped.error());
    }
    // Has to follow the loop, since a name not yet in `written` would count as an orphan. An empty
    // list, or text that is no JSON array, leaves the set empty and retires every active
    // constraint node.
    if (auto retired = retire_orphan_constraint_nodes(held, project_id, written); !retired) return fail(retired.error());
    return {};
}

}  // namespace kestrune::services::spec_nodes
