// The directory tree: the project's folders and files as indented lines with box-drawing glyphs,
// bounded in depth, in files per folder and in total bytes.
#include "services/scan/tree_stage.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "services/scan/scan_files.hpp"
#include "services/scan/scan_previews.hpp"

namespace kestrune::services::scan {

namespace fs = std::filesystem;

namespace {

struct TreeLine {
    std::string name;
    fs::path path;  // empty for the more-files summary
    bool folder = false;
};

bool is_hidden_from_tree(const fs::path& root, const fs::path& path, const IgnoredNames& ignored,
                         ArtifactPatterns extra) {
    const std::string relative = relative_scan_path(root, path);
    return is_skipped_scan_path(relative, ignored, extra);
}

// The lines of one folder: its drawable subfolders, then its files (cut to a summary when many),
// each group in byte order of the names.
std::vector<TreeLine> tree_lines(const fs::path& root, const fs::path& dir, const IgnoredNames& ignored,
                                 ArtifactPatterns extra, int depth) {
    std::vector<DirEntry> entries = list_dir_entries(dir);
    std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    std::vector<TreeLine> folders;
    std::vector<TreeLine> files;
    for (DirEntry& entry : entries) {
        if (is_hidden_from_tree(root, entry.path, ignored, extra)) continue;
        if (entry.is_dir()) {
            if (has_visible_file(root, entry.path, ignored, extra, depth + 1)) {
                folders.push_back({std::move(entry.name), std::move(entry.path), true});
            }
        } else {
            files.push_back({std::move(entry.name), std::move(entry.path), false});
        }
    }
    if (files.size() > kTreeMaxFiles) {
        const std::size_t left_out = files.size() - kTreeShownFiles;
        files.resize(kTreeShownFiles);
        files.push_back({"... (" + std::to_string(left_out) + " more files)", {}, false});
    }
    folders.insert(folders.end(), std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()));
    return folders;
}

bool tree_full(const std::string& text, bool& truncated) {
    if (truncated || text.size() >= kTreeTextBytes) truncated = true;
    return truncated;
}

}  // namespace

bool has_visible_file(const fs::path& root, const fs::path& dir, const IgnoredNames& ignored, ArtifactPatterns extra,
                      int depth) {
    if (depth > kTreeMaxDepth) return false;
    for (const DirEntry& entry : list_dir_entries(dir)) {
        if (is_hidden_from_tree(root, entry.path, ignored, extra)) continue;
        const auto type = entry.type;
        if (type == fs::file_type::regular) return true;
        if (type == fs::file_type::directory && has_visible_file(root, entry.path, ignored, extra, depth + 1)) {
            return true;
        }
    }
    return false;
}

void render_directory_tree(const fs::path& root, const fs::path& dir, const IgnoredNames& ignored,
                           ArtifactPatterns extra, std::string& text, const std::string& prefix, int depth,
                           bool& truncated) {
    if (tree_full(text, truncated)) return;
    if (depth > kTreeMaxDepth) return;
    const std::vector<TreeLine> lines = tree_lines(root, dir, ignored, extra, depth);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Checked before each line, so a line begun below the bound is always whole.
        if (tree_full(text, truncated)) return;
        const bool last = i + 1 == lines.size();
        const TreeLine& line = lines[i];
        text += prefix;
        text += last ? "└── " : "├── ";
        text += line.name;
        if (line.folder) text += '/';
        text += '\n';
        if (line.folder) {
            render_directory_tree(root, line.path, ignored, extra, text, prefix + (last ? "    " : "│   "), depth + 1,
                                  truncated);
        }
    }
}

}  // namespace kestrune::services::scan
