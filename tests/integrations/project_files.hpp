// Test helpers for the agent-file tests: a temporary project folder beside an "outside" folder
// (where planted links point), byte-exact file reads and writes, and a git repository whose index
// tracks chosen files.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <git2.h>

#include "support/temp_folder.hpp"

namespace kestrune::integrations::test {

namespace fs = std::filesystem;

inline std::string content_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void put(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Every entry below `dir` (relative, sorted), links not followed.
inline std::vector<std::string> tree_of(const fs::path& dir) {
    std::vector<std::string> names;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        names.push_back(fs::relative(it->path(), dir).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

struct Project {
    testing::TempFolder temp{"agentfiles"};
    fs::path root = temp / "project";
    fs::path outside = temp / "outside";
    Project() {
        fs::create_directories(root);
        fs::create_directories(outside);
    }
};

// Makes `folder` a git repository whose index holds `tracked` (paths relative to it, created with
// some content when missing).
inline void init_repository(const fs::path& folder, const std::vector<std::string>& tracked) {
    git_libgit2_init();
    git_repository* repo = nullptr;
    if (git_repository_init(&repo, folder.c_str(), 0) != 0) throw std::runtime_error("git init failed");
    git_index* index = nullptr;
    git_repository_index(&index, repo);
    for (const auto& path : tracked) {
        if (!fs::exists(folder / path)) put(folder / path, "{}\n");
        if (git_index_add_bypath(index, path.c_str()) != 0) throw std::runtime_error("git add failed: " + path);
    }
    git_index_write(index);
    git_index_free(index);
    git_repository_free(repo);
    git_libgit2_shutdown();
}

}  // namespace kestrune::integrations::test
