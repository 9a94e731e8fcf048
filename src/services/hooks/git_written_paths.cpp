#include "services/hooks/git_written_paths.hpp"

#include <algorithm>
#include <fstream>

#include "services/hooks/git_reads.hpp"
#include "services/risk/risk_scan.hpp"

namespace kestrune::services::hooks {

namespace {

// The file a unified diff's header line names, relative to the work tree ("+++ b/x", "--- a/x");
// empty for any other line and for /dev/null.
std::string_view patch_header_path(std::string_view line) {
    for (std::string_view header : {std::string_view("+++ b/"), std::string_view("--- a/")}) {
        if (!line.starts_with(header)) continue;
        line.remove_prefix(header.size());
        if (const auto tab = line.find('\t'); tab != std::string_view::npos) line = line.substr(0, tab);
        if (line.ends_with('\r')) line.remove_suffix(1);
        return line;
    }
    return {};
}

std::string read_bounded(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(kMaxReadBytes, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return bytes;
}

}  // namespace

std::vector<std::string> git_written_paths(const ProjectRootPaths& roots, std::string_view cwd,
                                           const std::string& work_tree, std::string_view command, std::size_t limit) {
    std::vector<std::string> paths;
    if (!risk::writes_from_git_history(command)) return paths;
    auto add = [&](std::string_view in_work_tree) {
        if (paths.size() >= limit || in_work_tree.empty()) return;
        auto path = repo_relative_path(roots, work_tree, in_work_tree, true);
        if (path && std::find(paths.begin(), paths.end(), *path) == paths.end()) paths.push_back(std::move(*path));
    };
    GitReads reads;
    for (const std::string& path : reads.conflicted_paths(work_tree, limit)) add(path);
    for (const std::string& patch : risk::git_applied_patches(command)) {
        auto named = repo_relative_path(roots, cwd, patch, false);
        if (!named) continue;
        const std::string text = read_bounded(roots.canonical + "/" + *named);
        std::size_t start = 0;
        while (start < text.size() && paths.size() < limit) {
            const std::size_t end = std::min(text.find('\n', start), text.size());
            add(patch_header_path(std::string_view(text).substr(start, end - start)));
            start = end + 1;
        }
    }
    return paths;
}

}  // namespace kestrune::services::hooks
