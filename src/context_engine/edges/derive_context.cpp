#include "context_engine/edges/derive_context.hpp"

#include <cstdlib>
#include <memory>
#include <optional>
#include <set>

#include <sys/stat.h>

#include "context_engine/edges/repo_files.hpp"
#include "db/queries/repo_connections.hpp"
#include "services/monitor/ignore_set.hpp"
#include "services/scan/scan_paths.hpp"
#include "util/glob/segment_glob.hpp"

namespace kestrune::context_engine::edges {

namespace {

namespace fs = std::filesystem;

// A stored path must be absolute: a relative one would be read against whatever folder the
// program happens to run in.
bool names_a_folder(const std::string& path) {
    struct stat st {};
    return !path.empty() && path.front() == '/' && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The files of the repository at `path`, or none when the root cannot be made canonical.
std::vector<std::string> repository_files(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) return {};
    const fs::path root(real.get());
    std::set<std::string> checkouts;
    services::scan::collect_vendored_checkouts(root, root, checkouts, 0);
    return collect_repo_files(root, services::monitor::skipped_dir_names(checkouts));
}

// The files any of the mappings matches, each file once; the mappings are tried in order and the
// first match decides.
std::unordered_set<std::string> files_matching(const std::vector<db::queries::FileMapping>& mappings,
                                               const std::vector<std::string>& files) {
    std::vector<util::glob::SegmentGlob> globs;
    globs.reserve(mappings.size());
    for (const auto& mapping : mappings) globs.emplace_back(mapping.glob_pattern);
    std::unordered_set<std::string> matched;
    for (const auto& file : files) {
        for (const auto& glob : globs) {
            if (glob.matches(file)) {
                matched.insert(file);
                break;
            }
        }
    }
    return matched;
}

}  // namespace

Result<DeriveContext> build_derive_context(db::Connection& connection, const std::string& project_id) {
    DeriveContext context;
    auto nodes = db::queries::list_project_context_nodes(connection, project_id);
    if (!nodes) return fail(nodes.error());
    for (auto& node : *nodes) {
        if (node.active) context.nodes.push_back(std::move(node));
    }
    auto mappings = db::queries::list_project_file_mappings(connection, project_id);
    if (!mappings) return fail(mappings.error());
    for (auto& mapping : *mappings) {
        const std::string node_id = mapping.context_node_id;
        context.mappings_by_node[node_id].push_back(std::move(mapping));
    }
    auto repo = db::queries::repo_connection_for_project(connection, project_id);
    if (!repo) return fail(repo.error());

    if (!*repo) {
        // Without a repository the signals compare the patterns themselves.
        for (const auto& [node_id, node_mappings] : context.mappings_by_node) {
            auto& patterns = context.node_files[node_id];
            for (const auto& mapping : node_mappings) patterns.insert(mapping.glob_pattern);
        }
        return context;
    }
    if (!names_a_folder((*repo)->path)) return context;
    const auto files = repository_files((*repo)->path);
    for (const auto& [node_id, node_mappings] : context.mappings_by_node) {
        context.node_files.emplace(node_id, files_matching(node_mappings, files));
    }
    return context;
}

}  // namespace kestrune::context_engine::edges
