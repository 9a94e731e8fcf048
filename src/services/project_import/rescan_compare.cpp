/*
 * Builds two hash indexes over the project's nodes, one by normalised mapping path and one by name
 * for nodes without a mapping, then runs the findings through them. Each finding tries the path
 * index first and the name index second, and records the node it hit. The final pass over the path
 * index uses those records to tell which mappings are orphans, so it must follow the loop over all
 * findings. The indexes hold pointers and views into the caller's nodes and the local mapping
 * list, which must stay in place until the function returns.
 */
#include "services/project_import/rescan_compare.hpp"

#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "db/queries/file_mappings.hpp"
#include "services/project_import/scope_inference.hpp"
#include "util/text.hpp"

namespace kestrune::services::project_import {

namespace {

using db::queries::ContextNode;

// The index key is normalised, so the pattern is kept here as stored, for the wildcard test and
// for the orphan's path.
struct PathEntry {
    const ContextNode* node;
    std::string mapping_path;
};

// The path index keeps its keys in first-listed order so that orphans come out the same way
// every time; a later mapping with the same key replaces the entry in place.
struct PathIndex {
    std::vector<std::string> keys;
    std::unordered_map<std::string, PathEntry> entries;

    // insert_or_assign copies the key, leaving it whole for the push_back, which runs only for a
    // new key. Mappings "Src\A.cpp" and then "src/a.cpp" share the key "src/a.cpp": it is listed
    // once and its entry is the second mapping.
    void put(std::string key, PathEntry entry) {
        if (entries.insert_or_assign(key, std::move(entry)).second) keys.push_back(std::move(key));
    }
    const PathEntry* find(const std::string& key) const {
        const auto at = entries.find(key);
        return at == entries.end() ? nullptr : &at->second;
    }
};

bool is_wildcard(std::string_view pattern) { return pattern.find_first_of("*?") != std::string_view::npos; }

std::string_view verdict(const ContextNode& node, const scan::ScanItem& item) {
    return node.content == item.content ? "unchanged" : "updated";
}

}  // namespace

Result<RescanComparison> compare_with_context(db::Connection& connection, const std::string& project_id,
                                              std::span<const ContextNode> nodes,
                                              std::span<const scan::ScanItem> items) {
    auto mappings = db::queries::list_project_file_mappings(connection, project_id);
    if (!mappings) return fail(mappings.error());

    std::unordered_map<std::string_view, const ContextNode*> node_by_id;
    for (const auto& node : nodes) node_by_id[node.id] = &node;

    PathIndex by_path;
    std::unordered_set<std::string_view> mapped_nodes;
    for (const auto& mapping : *mappings) {
        // Skipping a blank pattern before the node is marked as mapped lets a node with no other
        // mapping still be matched by title.
        if (util::text::trim_unicode(mapping.glob_pattern).empty()) continue;
        mapped_nodes.insert(mapping.context_node_id);
        const auto node = node_by_id.find(mapping.context_node_id);
        if (node == node_by_id.end()) continue;
        by_path.put(normalize_match_path(mapping.glob_pattern), PathEntry{node->second, mapping.glob_pattern});
    }
    std::unordered_map<std::string_view, const ContextNode*> by_name;
    for (const auto& node : nodes) {
        // When several unmapped nodes share a name, the last one listed replaces the others.
        if (!mapped_nodes.contains(node.id)) by_name[node.name] = &node;
    }

    RescanComparison comparison;
    comparison.change_types.reserve(items.size());
    std::unordered_set<std::string> matched_paths;
    std::unordered_set<std::string_view> matched_nodes;
    for (const auto& item : items) {
        std::string key = normalize_match_path(item.source_path);
        if (const PathEntry* entry = by_path.find(key)) {
            // Each branch adds exactly one entry, which keeps change_types aligned with items;
            // record_rescan pairs the two by index.
            comparison.change_types.emplace_back(verdict(*entry->node, item));
            matched_nodes.insert(entry->node->id);
            matched_paths.insert(std::move(key));
        } else if (const auto named = by_name.find(item.title); named != by_name.end()) {
            comparison.change_types.emplace_back(verdict(*named->second, item));
            matched_nodes.insert(named->second->id);
        } else {
            comparison.change_types.emplace_back("new");
        }
    }

    for (const auto& key : by_path.keys) {
        const PathEntry& entry = by_path.entries.at(key);
        // A node mapped at both a.cpp and b.cpp gives no orphan for b.cpp when only a.cpp was
        // found, because the node itself was matched. Wildcard patterns are left out because they
        // are looked up as plain text and never expanded, so a miss says nothing about the files
        // they cover.
        if (matched_paths.contains(key) || matched_nodes.contains(entry.node->id) || is_wildcard(entry.mapping_path)) {
            continue;
        }
        comparison.orphans.push_back(OrphanMapping{entry.node->id, entry.node->name, entry.mapping_path});
    }
    return comparison;
}

}  // namespace kestrune::services::project_import
