/*
 * Builds a map of a project's active context nodes, as single entries or as counts per type and
 * scope level. The build reads nodes and globs, works out the hidden set, applies the filter, then
 * hands pointers into its own node list to one of two helpers, which copy out what they need. A
 * failed read returns before any map exists.
 */
#include "services/context/project_map.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "db/queries/context_node_marks.hpp"
#include "db/queries/context_nodes.hpp"
#include "services/context/hidden_nodes.hpp"
#include "util/text.hpp"

namespace kestrune::services::context {

namespace {

using db::queries::ContextNode;

constexpr std::uint64_t kCharsPerToken = 4;

bool passes(const ContextNode& node, const ProjectMapFilter& filter) {
    if (filter.kind && node.type != *filter.kind) return false;
    return !filter.scope_level || node.scope_level == *filter.scope_level;
}

// The ordered map sorts the groups by type, then scope level, and a pair that no node has gets no
// group.
ProjectMapGrouped grouped(const std::vector<const ContextNode*>& nodes) {
    std::map<std::pair<std::string, std::string>, std::uint64_t> counts;
    for (const ContextNode* node : nodes) ++counts[{node->type, node->scope_level}];
    ProjectMapGrouped out;
    out.groups.reserve(counts.size());
    for (const auto& [pair, count] : counts) {
        out.groups.push_back({pair.first, pair.second, count, "kind=" + pair.first + "&scope_level=" + pair.second});
    }
    return out;
}

ProjectMapFull full(std::vector<const ContextNode*> nodes) {
    // Only pointers move, and nodes equal in type and name keep the order of the query.
    std::stable_sort(nodes.begin(), nodes.end(), [](const ContextNode* a, const ContextNode* b) {
        if (a->type != b->type) return a->type < b->type;
        return a->name < b->name;
    });
    ProjectMapFull out;
    out.entries.reserve(nodes.size());
    for (const ContextNode* node : nodes) {
        // Counts characters, not bytes. Adding 3 before dividing by 4 rounds up: 9 characters give
        // 3 tokens, empty content gives 0.
        const std::uint64_t chars = util::text::count_chars(node->content);
        out.entries.push_back({node->id, node->name, node->type, node->scope_level,
                               first_line_summary(node->content, kMapSummaryChars),
                               (chars + kCharsPerToken - 1) / kCharsPerToken, node->updated_at});
    }
    return out;
}

}  // namespace

std::optional<std::string> first_line_summary(std::string_view content, std::size_t max_chars) {
    while (!content.empty()) {
        const std::size_t end = content.find('\n');
        const std::string_view line = util::text::trim_unicode(content.substr(0, end));
        if (!line.empty()) return util::text::truncate_chars(line, max_chars);
        // No newline means the last line was just checked. Otherwise the newline is skipped as
        // well, so "\n  \nUse tabs" gives "Use tabs" on the third pass.
        if (end == std::string_view::npos) break;
        content.remove_prefix(end + 1);
    }
    return std::nullopt;
}

Result<ProjectMap> build_project_map(db::Connection& held, const std::string& project_id,
                                     const ProjectMapFilter& filter, bool include_hidden) {
    auto listed = db::queries::list_project_context_nodes(held, project_id);
    if (!listed) return fail(listed.error());
    auto first_globs = db::queries::first_glob_by_node(held, project_id);
    if (!first_globs) return fail(first_globs.error());

    std::vector<HiddenCandidate> active;
    for (const ContextNode& node : *listed) {
        if (node.active) active.push_back({node.id, node.name, node.type});
    }
    // Computed from every active node before the filter applies, so narrowing the map does not
    // change which nodes count as hidden.
    const NodeIdSet hidden = compute_hidden_node_ids(active, *first_globs);

    ProjectMap map;
    std::vector<const ContextNode*> shown;
    for (const ContextNode& node : *listed) {
        if (!node.active || !passes(node, filter)) continue;
        const bool is_hidden = hidden.contains(node.id);
        if (is_hidden) ++map.hidden_count;
        if (is_hidden && !include_hidden) continue;
        shown.push_back(&node);
    }
    const bool unfiltered = !filter.kind && !filter.scope_level;
    // 150 shown nodes still give entries, 151 give groups. Hidden nodes skipped above do not count
    // towards the limit.
    if (unfiltered && shown.size() > kFullMapMaxEntries) {
        map.mode = grouped(shown);
    } else {
        map.mode = full(std::move(shown));
    }
    return map;
}

}  // namespace kestrune::services::context
