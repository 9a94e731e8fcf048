/*
 * Decides which standards are hidden by looking at the basename of their source path. The database
 * entry point gathers the project's standards and first globs, then passes them to a pure function
 * that applies two rules: noise names are hidden outright, and instruction files are grouped by
 * name so that one per group stays visible. The two rules share the lower-casing of basenames, so
 * the name tables must be written in lower case.
 */
#include "services/context/hidden_nodes.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <utility>

#include "db/queries/context_node_marks.hpp"

namespace kestrune::services::context {

namespace {

constexpr std::array<std::string_view, 5> kNoiseNames{".mcp.json", "yarn.lock", "cargo.lock", "pnpm-lock.yaml",
                                                      "package-lock.json"};
constexpr std::array<std::string_view, 4> kConfigScriptExtensions{"ts", "js", "mjs", "cjs"};
constexpr std::array<std::string_view, 4> kIndexExtensions{"ts", "tsx", "js", "mjs"};
constexpr std::array<std::string_view, 3> kMainExtensions{"rs", "ts", "tsx"};
constexpr std::array<std::string_view, 2> kInstructionFiles{"claude.md", "agents.md"};

std::string ascii_lower_basename(std::string_view path) {
    // Either separator ends the folder part. A path that ends in a separator gives an empty
    // basename, which matches none of the tables.
    const std::size_t slash = path.find_last_of("/\\");
    std::string base(slash == std::string_view::npos ? path : path.substr(slash + 1));
    for (char& c : base) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return base;
}

template <std::size_t N>
bool is_one_of(std::string_view text, const std::array<std::string_view, N>& options) {
    return std::find(options.begin(), options.end(), text) != options.end();
}

// `base` is `stem` followed directly by one of `extensions`.
template <std::size_t N>
bool stem_with_extension(std::string_view base, std::string_view stem,
                         const std::array<std::string_view, N>& extensions) {
    // The rest must equal an extension exactly: "index.ts" matches, while "index.d.ts" leaves
    // "d.ts" and does not.
    return base.starts_with(stem) && is_one_of(base.substr(stem.size()), extensions);
}

template <std::size_t N>
bool ends_with_extension(std::string_view base, std::string_view infix,
                         const std::array<std::string_view, N>& extensions) {
    for (std::string_view extension : extensions) {
        const std::size_t tail = infix.size() + extension.size();
        // The size test comes first because the subtraction would wrap around for a shorter name.
        // For "jest.config.ts" the tail is 8 + 2 = 10 of 14 characters, so the infix is looked for
        // at offset 4.
        if (base.size() >= tail && base.substr(base.size() - tail, infix.size()) == infix && base.ends_with(extension)) {
            return true;
        }
    }
    return false;
}

// Returns a reference into `node` or `first_globs`, so both must outlive its use.
const std::string& source_path(const HiddenCandidate& node, const FirstGlobs& first_globs) {
    const auto glob = first_globs.find(node.id);
    return glob == first_globs.end() ? node.name : glob->second;
}

}  // namespace

bool is_noise_standard(std::string_view type, std::string_view path) {
    if (type != "standard") return false;
    const std::string base = ascii_lower_basename(path);
    const std::string_view b = base;
    if (is_one_of(b, kNoiseNames)) return true;
    // These two are open patterns: "tsconfig.build.json" matches the first, and the second accepts
    // whatever follows "vite.config.".
    if ((b.starts_with("tsconfig") && b.ends_with(".json")) || b.starts_with("vite.config.")) return true;
    if (ends_with_extension(b, ".config.", kConfigScriptExtensions)) return true;
    return stem_with_extension(b, "index.", kIndexExtensions) || stem_with_extension(b, "main.", kMainExtensions);
}

NodeIdSet compute_hidden_node_ids(const std::vector<HiddenCandidate>& nodes, const FirstGlobs& first_globs) {
    NodeIdSet hidden;
    // Lower-cased instruction-file name -> (source path, node id) in the given order.
    std::map<std::string, std::vector<std::pair<std::string_view, std::string_view>>> copies;
    for (const HiddenCandidate& node : nodes) {
        if (node.type != "standard") continue;
        const std::string& path = source_path(node, first_globs);
        if (is_noise_standard(node.type, path)) hidden.insert(node.id);
        std::string base = ascii_lower_basename(path);
        // The stored views point into `nodes` and `first_globs`, which stay untouched until the
        // groups have been processed. `path` keeps its original case; only the group key is
        // lowered.
        if (is_one_of(std::string_view(base), kInstructionFiles)) copies[std::move(base)].emplace_back(path, node.id);
    }
    for (auto& [name, group] : copies) {
        if (group.size() < 2) continue;
        // The first element after sorting is the copy that stays visible. With "docs/CLAUDE.md"
        // and "CLAUDE.md", the shorter one wins and the other is hidden. Stability lets the given
        // order settle identical paths.
        std::stable_sort(group.begin(), group.end(), [](const auto& a, const auto& b) {
            if (a.first.size() != b.first.size()) return a.first.size() < b.first.size();
            return a.first < b.first;
        });
        for (std::size_t i = 1; i < group.size(); ++i) hidden.insert(std::string(group[i].second));
    }
    return hidden;
}

Result<NodeIdSet> hidden_context_node_ids(db::Connection& held, const std::string& project_id) {
    auto standards = db::queries::active_standard_nodes(held, project_id);
    if (!standards) return fail(standards.error());
    auto first_globs = db::queries::first_glob_by_node(held, project_id);
    if (!first_globs) return fail(first_globs.error());
    std::vector<HiddenCandidate> nodes;
    nodes.reserve(standards->size());
    // The query yields only id and name, so the type is filled in here; without it the rule would
    // skip every node.
    for (auto& [id, name] : *standards) nodes.push_back({std::move(id), std::move(name), "standard"});
    return compute_hidden_node_ids(nodes, *first_globs);
}

}  // namespace kestrune::services::context
