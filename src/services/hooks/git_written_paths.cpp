#include "services/hooks/git_written_paths.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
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

// At most kMaxReadBytes of a regular file (never a pipe or a device, which could block the read).
std::string read_bounded(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return {};
    std::ifstream in(path, std::ios::binary);
    std::string bytes(kMaxReadBytes, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return bytes;
}

// How long before a removed patch's folder last changed (the command's `rm` of it) the files it
// patched may have been written: `git apply fix.patch && rm fix.patch` runs the two back to back.
constexpr std::chrono::seconds kPatchRemovalSpan{2};

// A patch the command applied and then removed (`git apply fix.patch && rm fix.patch`) is gone by
// the report, and its text is kept nowhere. The files it patched are the tracked ones that now
// differ from the index and were last written just before the removal (the patch's folder's last
// change), never after it. A file the patch created is untracked and not told from any other new
// file, so it is left out.
template <typename Add>
void add_patched_before_removal(GitReads& reads, const std::string& work_tree, const std::string& patch,
                                std::size_t limit, const Add& add) {
    std::error_code error;
    const auto removed_at = std::filesystem::last_write_time(std::filesystem::path(patch).parent_path(), error);
    if (error) return;
    for (const std::string& path : reads.changed_tracked_files(work_tree, limit)) {
        const auto written_at = std::filesystem::last_write_time(std::filesystem::path(work_tree) / path, error);
        if (!error && written_at <= removed_at && removed_at - written_at <= kPatchRemovalSpan) add(path);
    }
}

}  // namespace

std::vector<std::string> git_written_paths(const ProjectRootPaths& roots, std::string_view cwd,
                                           const std::string& work_tree, std::string_view command, std::size_t limit) {
    std::vector<std::string> paths;
    if (!risk::writes_from_git_history(command)) return paths;
    auto add_project_path = [&](const std::string& path) {
        if (paths.size() < limit && std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
    };
    auto add = [&](std::string_view in_work_tree) {
        if (paths.size() >= limit || in_work_tree.empty()) return;
        if (auto path = repo_relative_path(roots, work_tree, in_work_tree, true)) add_project_path(*path);
    };
    // The project-relative path itself when it is a file, else every regular file under it but
    // git's own store.
    auto add_files_under = [&](const std::string& path, const auto& visit) {
        const std::filesystem::path top = std::filesystem::path(roots.canonical) / path;
        std::error_code error;
        if (std::filesystem::is_regular_file(std::filesystem::symlink_status(top, error))) return visit(path);
        for (auto it = std::filesystem::recursive_directory_iterator(top, error);
             !error && it != std::filesystem::recursive_directory_iterator() && paths.size() < limit; it.increment(error)) {
            if (it->path().filename() == ".git") {
                it.disable_recursion_pending();
                continue;
            }
            if (it->is_symlink(error) || !it->is_regular_file(error)) continue;
            visit((std::filesystem::path(path) / it->path().lexically_relative(top)).lexically_normal().generic_string());
        }
    };
    GitReads reads;
    for (const std::string& path : reads.conflicted_paths(work_tree, limit)) add(path);
    auto add_headers = [&](std::string_view text) {
        std::size_t start = 0;
        while (start < text.size() && paths.size() < limit) {
            const std::size_t end = std::min(text.find('\n', start), text.size());
            add(patch_header_path(text.substr(start, end - start)));
            start = end + 1;
        }
    };
    bool patch_unread = risk::applies_patch_with_git(command);
    // A file the command names, as an absolute path: a patch kept outside the project (`git apply
    // ../fix.patch`) still names files inside it.
    const auto file_of = [&](const std::string& word) {
        auto named = repo_relative_path(roots, cwd, word, false);
        return named                  ? roots.canonical + "/" + *named
               : word.starts_with('/') ? word
                                       : std::string(cwd) + "/" + word;
    };
    std::vector<std::string> deleted;
    for (const std::string& word : risk::deleted_paths_in_command(command)) deleted.push_back(file_of(word));
    std::vector<std::string> removed_patches;  // applied, then removed by the command
    for (const std::string& patch : risk::git_applied_patches(command)) {
        const std::string file = file_of(patch);
        const std::string text = read_bounded(file);
        patch_unread = patch_unread && text.empty();
        add_headers(text);
        std::error_code error;
        if (text.empty() && std::find(deleted.begin(), deleted.end(), file) != deleted.end() &&
            !std::filesystem::exists(std::filesystem::symlink_status(file, error))) {
            removed_patches.push_back(file);
        }
    }
    // A patch gone by the report (written by the command's own heredoc, applied and removed) or
    // given on a heredoc has its headers in the command's text; one there before the call and
    // removed by it (`git apply fix.patch && rm fix.patch`) names its files nowhere.
    if (patch_unread) {
        const std::size_t named_before = paths.size();
        add_headers(command);
        if (paths.size() == named_before) {
            for (const std::string& patch : removed_patches) add_patched_before_removal(reads, work_tree, patch, limit, add);
        }
    }
    // Paths written from a commit over what they held (`restore --source`, `checkout <commit> --
    // path`), folders by their files: content unlike HEAD that the command left.
    for (const std::string& named : risk::git_overwritten_paths(command)) {
        // "." in the project root names no path below it: the whole work tree.
        auto path = named == "." ? repo_relative_path(roots, cwd, named, false).value_or("")
                                 : repo_relative_path(roots, cwd, named, false);
        if (path) add_files_under(*path, [&](const std::string& file) { add_project_path(file); });
    }
    // `read-tree --prefix=<folder> -u` refuses a folder the index already holds: every file now
    // under it is one the command wrote.
    for (const std::string& prefix : risk::git_read_tree_prefixes(command)) {
        auto folder = repo_relative_path(roots, work_tree, prefix, false);
        if (folder) add_files_under(*folder, [&](const std::string& file) { add_project_path(file); });
    }
    return paths;
}

}  // namespace kestrune::services::hooks
