/*
 * Builds the bundle an agent gets before it starts work. The text is ranked against the context
 * nodes, the winners' file globs then pick out the code that goes with them, and the project map
 * and its staleness are read beside that. The unlocked functions pass one held connection from
 * read to read, so the caller's lock must last for the whole call; the locked entry point takes
 * that lock itself and delegates. The first failing read ends the call with its error, never with
 * a partial bundle.
 */
#include "services/context/context_pointers.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "db/lock_guard.hpp"
#include "db/queries/file_mappings.hpp"
#include "db/queries/topology.hpp"
#include "services/context/context_ranking.hpp"
#include "util/glob/segment_glob.hpp"

namespace kestrune::services::context {

namespace {

// The globs of the ranked nodes' mappings, in mapping-list order.
Result<std::vector<util::glob::SegmentGlob>> ranked_globs(db::Connection& held, const std::string& project_id,
                                                          const std::unordered_set<std::string>& ranked_ids) {
    auto mappings = db::queries::list_project_file_mappings(held, project_id);
    if (!mappings) return fail(mappings.error());
    std::vector<util::glob::SegmentGlob> globs;
    for (auto& mapping : *mappings) {
        // One read covers the whole project and the id set filters it here, which avoids a query
        // per ranked node. Equal globs from two mappings are both kept.
        if (ranked_ids.contains(mapping.context_node_id)) globs.emplace_back(std::move(mapping.glob_pattern));
    }
    return globs;
}

}  // namespace

Result<std::vector<SuggestedStart>> collect_context_candidates(db::Connection& held, const std::string& project_id,
                                                               std::string_view text,
                                                               std::chrono::system_clock::time_point now) {
    auto ranked = rank_related_nodes(held, project_id, text, kSuggestedSpecStarts, now);
    if (!ranked) return fail(ranked.error());
    std::vector<SuggestedStart> starts;
    std::unordered_set<std::string> ranked_ids;
    for (RankedNode& node : *ranked) {
        // The id is copied into the set before the next statement moves it out of the node; in the
        // other order the set would collect moved-from strings and the mapping lookup would miss.
        ranked_ids.insert(node.id);
        starts.push_back({std::move(node.id), "spec", std::move(node.type), std::move(node.name),
                          first_line_summary(node.content, kStartSummaryChars), node.score});
    }
    if (ranked_ids.empty()) return starts;

    auto globs = ranked_globs(held, project_id, ranked_ids);
    if (!globs) return fail(globs.error());
    if (globs->empty()) return starts;
    auto topology = db::queries::list_project_topology_nodes(held, project_id);
    if (!topology) return fail(topology.error());
    // Each topology node is visited once, so one that two globs match is listed once.
    for (auto& node : *topology) {
        // A node without a source file has no path to test. The limit of five holds for spec
        // starts only: 3 ranked nodes whose globs match 40 topology nodes give 43 starts.
        if (!node.source_file) continue;
        const std::string& file = *node.source_file;
        const bool governed = std::any_of(globs->begin(), globs->end(),
                                          [&](const util::glob::SegmentGlob& glob) { return glob.matches(file); });
        if (governed) starts.push_back({std::move(node.id), "code", std::move(node.kind), std::move(node.name), {}, {}});
    }
    return starts;
}

Result<AgentMap> resolve_context_pointers(db::Connection& held, const std::string& project_id, std::string_view text,
                                          const ProjectMapFilter& filter, bool include_hidden,
                                          std::chrono::system_clock::time_point now) {
    // The starts are collected without `filter` and `include_hidden`, which go to the map alone.
    // The same `now` serves the ranking and the staleness, so both judge age from one instant.
    auto starts = collect_context_candidates(held, project_id, text, now);
    if (!starts) return fail(starts.error());
    auto map = build_project_map(held, project_id, filter, include_hidden);
    if (!map) return fail(map.error());
    auto staleness = db::queries::compute_index_staleness(held, project_id, now);
    if (!staleness) return fail(staleness.error());
    // Must come before the return, which moves the staleness away.
    std::optional<std::string> warning = db::queries::stale_map_warning(*staleness);
    return AgentMap{std::move(map->mode), std::move(*starts), std::move(*staleness), std::move(warning),
                    map->hidden_count};
}

Result<AgentMap> resolve_context_pointers_locked(const std::shared_ptr<db::DbMutex>& db, const char* holder,
                                                 const std::string& project_id, std::string_view text,
                                                 const ProjectMapFilter& filter, bool include_hidden) {
    auto connection = db::lock_db(db, holder);
    if (!connection) return fail(connection.error());
    // The default for `now` is evaluated here, after any wait for the lock. The guard lives until
    // the result has been built.
    return resolve_context_pointers(**connection, project_id, text, filter, include_hidden);
}

}  // namespace kestrune::services::context
