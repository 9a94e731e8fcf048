#include "services/hooks/pathspec_targets.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>

#include "services/hooks/git_reads.hpp"
#include "services/risk/analysed_command.hpp"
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
    const std::string folder(cwd.empty() ? std::string_view(roots.canonical) : cwd);
    const auto prefix = folder_in_work_tree(folder, work_tree);
    GitReads reads;
    const util::glob::AttributeLookup attributes = [&](std::string_view path, std::string_view name) {
        return reads.attribute(work_tree, path, name);
    };
    // The files git reads the set's pathspecs against, that `keep` accepts: those of the commit it
    // writes from, and (unless it reads that commit's alone) HEAD's and the index's (one `git rm`
    // took out, or one added since).
    const auto files_read = [&](const risk::DiscardedPathspecs& set, const std::function<bool(std::string_view)>& keep,
                                std::size_t most) {
        std::vector<std::string> files;
        if (set.source) files = reads.tree_files(work_tree, *set.source, keep, most);
        if (set.source_alone) return files;
        for (auto& file : reads.head_files_under(work_tree, "", keep, most)) files.push_back(std::move(file));
        for (auto& file : reads.index_files(work_tree, keep, most)) files.push_back(std::move(file));
        return files;
    };
    for (const auto& set : sets) {
        // Told its repository alone, git reads its pathspecs from the top it takes, and the files
        // it names are the repository's paths below that top.
        const auto set_prefix = set.top ? std::optional<std::string>("") : prefix;
        if (!set_prefix) continue;
        const std::string below = set.top ? risk::joined_folder(folder, *set.top) : work_tree;
        const auto specs = util::glob::Pathspecs::read(set.pathspecs, *set_prefix);
        if (!specs) continue;
        // Git refuses the whole command when one pathspec matches no file: it touches none.
        if (set.each_must_match && !std::all_of(set.pathspecs.begin(), set.pathspecs.end(), [&](const std::string& word) {
                const auto one = util::glob::Pathspecs::read({word}, *set_prefix);
                return one && !files_read(set, [&](std::string_view path) { return one->matches(path, attributes); }, 1).empty();
            })) {
            continue;
        }
        const auto keep = [&](std::string_view path) { return specs->matches(path, attributes); };
        for (const std::string& file : files_read(set, keep, limit)) {
            if (targets.size() >= limit) return targets;
            auto path = repo_relative_path(roots, below, file, true);
            if (path && std::find(targets.begin(), targets.end(), *path) == targets.end()) targets.push_back(std::move(*path));
        }
    }
    return targets;
}

risk::KnownPath known_to_git(std::string_view cwd, const std::string& work_tree) {
    const auto prefix = work_tree.empty() ? std::nullopt : folder_in_work_tree(cwd, work_tree);
    if (!prefix) return {};
    auto reads = std::make_shared<GitReads>();
    return [reads, prefix = *prefix, work_tree](std::string_view path) {
        if (path.starts_with('/')) return true;
        const std::string relative = std::filesystem::path(risk::joined_folder(prefix, path)).lexically_normal().generic_string();
        if (relative.empty() || relative == "." || relative.starts_with("..")) return true;
        const std::string key = relative.ends_with('/') ? relative.substr(0, relative.size() - 1) : relative;
        if (reads->head_entry_kind(work_tree, key) != TreeEntryKind::None) return true;
        const auto under = [&](std::string_view file) { return file == key || file.starts_with(key + "/"); };
        return !reads->index_files(work_tree, under, 1).empty();
    };
}

}  // namespace kestrune::services::hooks
