#include "services/hooks/pathspec_targets.hpp"

#include <algorithm>
#include <filesystem>

#include "services/hooks/git_reads.hpp"
#include "services/risk/risk_scan.hpp"
#include "util/glob/pathspec.hpp"

namespace kestrune::services::hooks {

namespace {

// The call's folder relative to the work tree's top ("" there); none outside it.
std::optional<std::string> folder_in_work_tree(std::string_view cwd, const std::string& work_tree) {
    const auto folder = canonicalize(std::string(cwd));
    const auto top = canonicalize(work_tree);
    if (!folder || !top) return std::nullopt;
    const std::string relative = std::filesystem::path(*folder).lexically_relative(*top).generic_string();
    if (relative.empty() || relative.starts_with("..")) return std::nullopt;
    return relative == "." ? std::string() : relative;
}

}  // namespace

std::vector<std::string> pathspec_targets(const ProjectRootPaths& roots, std::string_view cwd,
                                          const std::string& work_tree, std::string_view command, std::size_t limit) {
    std::vector<std::string> targets;
    const auto sets = risk::git_discarded_pathspecs(command);
    if (sets.empty()) return targets;
    const auto prefix = folder_in_work_tree(cwd.empty() ? std::string_view(roots.canonical) : cwd, work_tree);
    if (!prefix) return targets;
    GitReads reads;
    for (const auto& words : sets) {
        const auto specs = util::glob::Pathspecs::read(words, *prefix);
        if (!specs) continue;
        const util::glob::AttributeLookup attributes = [&](std::string_view path, std::string_view name) {
            return reads.attribute(work_tree, path, name);
        };
        const auto keep = [&](std::string_view path) { return specs->matches(path, attributes); };
        for (const std::string& file : reads.head_files_under(work_tree, "", keep, limit)) {
            if (targets.size() >= limit) return targets;
            auto path = repo_relative_path(roots, work_tree, file, true);
            if (path && std::find(targets.begin(), targets.end(), *path) == targets.end()) targets.push_back(std::move(*path));
        }
    }
    return targets;
}

}  // namespace kestrune::services::hooks
