/*
 * Finds the topology nodes and snapshot files that a context node's mapping globs match. The globs
 * are compiled into one matcher before any larger read, so a node without mappings or with a
 * malformed glob costs little. That matcher then filters nodes, which are ranked by degree, and
 * files, which are sorted by path. Totals are taken before the cap cuts either list.
 */
#include "services/context/mapped_topology.hpp"

#include <algorithm>

#include "db/queries/file_mappings.hpp"
#include "db/queries/fs_snapshot.hpp"
#include "db/queries/topology_mapped.hpp"
#include "util/glob/glob.hpp"

namespace kestrune::services::context {
namespace {

// Applied to globs and paths alike, so both sides of a match use the same separator. It works on a
// copy, and results keep the path as stored.
std::string with_slashes(std::string text) {
    std::ranges::replace(text, '\\', '/');
    return text;
}

Result<util::glob::GlobSet> compile_mapping_globs(const std::vector<std::string>& globs) {
    std::vector<util::glob::Glob> compiled;
    compiled.reserve(globs.size());
    for (const auto& glob : globs) {
        // Backslashes are already slashes at this point, so none is left to act as an escape.
        auto one = util::glob::Glob::compile(with_slashes(glob),
                                             {.case_insensitive = false, .literal_separator = true,
                                              .backslash_escape = false, .allow_unclosed_class = false});
        // The message quotes the glob as stored, before its slashes were changed, so the user can
        // recognise it.
        if (!one) return fail(AppError::other("invalid glob '" + glob + "': " + one.error().payload_text()));
        compiled.push_back(std::move(*one));
    }
    auto set = util::glob::GlobSet::build(compiled);
    if (!set) return fail(AppError::other("globset build failed: " + set.error().payload_text()));
    return std::move(*set);
}

}  // namespace

Result<MappedTopologyNodes> mapped_topology_nodes(db::Connection& connection, const std::string& project_id,
                                                  const std::string& node_id, std::size_t cap) {
    auto globs = db::queries::list_node_mapping_globs(connection, project_id, node_id);
    if (!globs) return fail(globs.error());
    MappedTopologyNodes result;
    if (globs->empty()) return result;
    auto matcher = compile_mapping_globs(*globs);
    if (!matcher) return fail(matcher.error());

    auto degrees = db::queries::topology_node_degrees(connection, project_id);
    if (!degrees) return fail(degrees.error());
    auto candidates = db::queries::list_sourced_topology_nodes(connection, project_id);
    if (!candidates) return fail(candidates.error());

    struct Ranked {
        std::size_t degree;
        MappedTopologyNode node;
    };
    std::vector<Ranked> kept;
    for (auto& row : *candidates) {
        if (!matcher->matches(with_slashes(row.source_file))) continue;
        // The degree is looked up before `row.id` is moved into the result. A node missing from
        // the map counts as degree 0.
        const auto found = degrees->find(row.id);
        const std::size_t degree = found == degrees->end() ? 0 : found->second;
        kept.push_back({degree, {std::move(row.id), std::move(row.kind), std::move(row.name),
                                 std::move(row.source_file)}});
    }
    // Nodes equal in degree and name keep the order of the query.
    std::ranges::stable_sort(kept, [](const Ranked& a, const Ranked& b) {
        if (a.degree != b.degree) return a.degree > b.degree;
        return a.node.name < b.node.name;
    });
    // With 7 matches and a cap of 5, total is 7, five nodes are returned and `capped` is true. A
    // cap of 0 still reports the totals.
    result.total = kept.size();
    for (std::size_t i = 0; i < kept.size() && i < cap; ++i) result.nodes.push_back(std::move(kept[i].node));

    auto snapshot = db::queries::load_fs_snapshot(connection, project_id);
    if (!snapshot) return fail(snapshot.error());
    std::vector<std::string> files;
    for (const auto& [path, entry] : *snapshot) {
        if (matcher->matches(with_slashes(path))) files.push_back(path);
    }
    // Sorting must precede the cut, so that the files kept are the first in byte order and not
    // whichever the snapshot happened to yield first.
    std::ranges::sort(files);
    result.total_files = files.size();
    if (files.size() > cap) files.resize(cap);
    result.files = std::move(files);
    result.capped = result.total > cap;
    return result;
}

}  // namespace kestrune::services::context
