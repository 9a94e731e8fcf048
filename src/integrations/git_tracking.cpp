#include "integrations/git_tracking.hpp"

#include <fnmatch.h>
#include <git2.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <limits>

#include <fmt/format.h>

#include "platform/libgit2_global.hpp"
#include "util/text.hpp"

namespace kestrune::integrations {
namespace {

namespace fs = std::filesystem;

struct Repository {
    git_repository* repo = nullptr;
    ~Repository() { git_repository_free(repo); }
};
struct Index {
    git_index* index = nullptr;
    ~Index() { git_index_free(index); }
};
// A libgit2 object freed by its own function when the holder goes.
template <typename T, void (*Free)(T*)>
struct Held {
    T* held = nullptr;
    ~Held() { Free(held); }
};
using Tree = Held<git_tree, git_tree_free>;
using Diff = Held<git_diff, git_diff_free>;
struct Buffer {
    git_buf buf = GIT_BUF_INIT;
    ~Buffer() { git_buf_dispose(&buf); }
};

IntegrationError git_unreadable(std::string_view what) {
    const git_error* error = git_error_last();
    return IntegrationError::GitUnreadable{
        error && error->message ? std::string(error->message) : fmt::format("{} failed", what)};
}

// The root's folders below the work tree joined with "/" ("" at the top), none when the root is not
// inside it.
IntegrationResult<std::optional<std::string>> prefix_in_work_tree(const fs::path& root, const fs::path& work_tree) {
    std::error_code ec;
    const fs::path canonical_root = fs::canonical(root, ec);
    if (ec) return std::unexpected(IntegrationError::GitUnreadable{fmt::format("could not resolve {}: {}", root.string(), ec.message())});
    const fs::path canonical_tree = fs::canonical(work_tree, ec);
    if (ec) {
        return std::unexpected(
            IntegrationError::GitUnreadable{fmt::format("could not resolve {}: {}", work_tree.string(), ec.message())});
    }
    auto at = canonical_root.begin();
    for (const auto& part : canonical_tree) {
        if (part.empty()) continue;
        if (at == canonical_root.end() || *at != part) return std::optional<std::string>();
        ++at;
    }
    std::string prefix;
    for (; at != canonical_root.end(); ++at) {
        if (at->empty()) continue;
        if (!prefix.empty()) prefix += '/';
        prefix += at->string();
    }
    if (!util::text::is_valid_utf8(prefix)) {
        return std::unexpected(IntegrationError::GitUnreadable{fmt::format(
            "project path {} is not valid UTF-8, so it cannot be matched against the git index", root.string())});
    }
    return std::optional<std::string>(std::move(prefix));
}

}  // namespace

std::optional<std::string> normalize_repo_path(std::string_view relative) {
    std::string out;
    std::size_t begin = 0;
    while (begin <= relative.size()) {
        std::size_t end = relative.find_first_of("/\\", begin);
        if (end == std::string_view::npos) end = relative.size();
        const std::string_view part = relative.substr(begin, end - begin);
        begin = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") return std::nullopt;
        if (!out.empty()) out += '/';
        out += part;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

namespace {

// The repository that holds the root, opened where it was found, and the path as its work tree
// names it.
struct RepositoryPath {
    Repository repository;
    std::string path;
};

// Opens `at` for `path` (normalised, relative to the root): false (no error) without a repository,
// for a bare one, or when the root lies outside the work tree.
IntegrationResult<bool> open_for_path(const fs::path& root, const std::string& path, RepositoryPath& at) {
    Buffer found;
    const int discovered = git_repository_discover(&found.buf, root.c_str(), /*across_fs=*/1, nullptr);
    if (discovered == GIT_ENOTFOUND) return false;
    if (discovered != 0) return std::unexpected(git_unreadable("finding the repository"));
    if (git_repository_open_ext(&at.repository.repo, found.buf.ptr, GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0) {
        return std::unexpected(git_unreadable("opening the repository"));
    }
    const char* work_tree = git_repository_workdir(at.repository.repo);
    if (!work_tree) return false;
    auto prefix = prefix_in_work_tree(root, work_tree);
    if (!prefix) return std::unexpected(prefix.error());
    if (!*prefix) return false;
    at.path = (*prefix)->empty() ? path : **prefix + "/" + path;
    return true;
}

// Whether every .gitignore git would read for the path (the work tree's and each folder's on the
// way) is a plain file or missing: libgit2 reads them whole, and a fifo there would hold the
// caller until someone wrote to it.
bool ignore_files_readable(const fs::path& work_tree, const std::string& work_path) {
    const auto plain_or_missing = [](const fs::path& file) {
        struct stat st {};
        return ::lstat(file.c_str(), &st) != 0 || S_ISREG(st.st_mode);
    };
    if (!plain_or_missing(work_tree / ".gitignore")) return false;
    for (std::size_t slash = work_path.find('/'); slash != std::string::npos; slash = work_path.find('/', slash + 1)) {
        if (!plain_or_missing(work_tree / work_path.substr(0, slash) / ".gitignore")) return false;
    }
    return true;
}

// libgit2 stops at the first .gitignore that matches, top down, so a negation in a deeper one
// (`.cursor/.gitignore` holding `!mcp.json`) never overrules the top one's line, as git's own
// deeper rules do. Whether such a deeper negation names the path (`work_path`, below the work
// tree): its folders' .gitignore files are read for a `!` line whose pattern matches the rest of
// the path as git matches it (with a slash: from that folder; without: any name on the way).
bool deeper_negation_names(const fs::path& work_tree, const std::string& work_path) {
    std::size_t slash = work_path.find('/');
    while (slash != std::string::npos) {
        const std::string folder = work_path.substr(0, slash);
        const std::string rest = work_path.substr(slash + 1);
        std::ifstream in(work_tree / folder / ".gitignore", std::ios::binary);
        std::string line;
        while (in && std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.size() < 2 || line[0] != '!') continue;
            std::string pattern = line.substr(1);
            while (!pattern.empty() && pattern.back() == '/') pattern.pop_back();
            if (pattern.empty()) continue;
            if (pattern.find('/') != std::string::npos) {
                if (pattern.front() == '/') pattern.erase(0, 1);
                if (::fnmatch(pattern.c_str(), rest.c_str(), FNM_PATHNAME) == 0) return true;
                continue;
            }
            std::size_t begin = 0;
            while (begin <= rest.size()) {
                std::size_t end = rest.find('/', begin);
                if (end == std::string::npos) end = rest.size();
                if (::fnmatch(pattern.c_str(), rest.substr(begin, end - begin).c_str(), 0) == 0) return true;
                begin = end + 1;
            }
        }
        slash = work_path.find('/', slash + 1);
    }
    return false;
}

}  // namespace

IntegrationResult<bool> is_tracked_by_git(const fs::path& root, std::string_view relative) {
    const auto path = normalize_repo_path(relative);
    if (!path) return false;
    platform::keep_libgit2_initialised();
    RepositoryPath opened;
    auto found = open_for_path(root, *path, opened);
    if (!found) return std::unexpected(found.error());
    if (!*found) return false;
    Repository& repository = opened.repository;
    const std::string& index_path = opened.path;

    Index index;
    if (git_repository_index(&index.index, repository.repo) != 0) return std::unexpected(git_unreadable("reading the index"));
    if (git_index_get_bypath(index.index, index_path.c_str(), 0) != nullptr) return true;
    // An entry that differs only in letter case names the same file on a file system that ignores
    // case; counting it keeps a token out of a file a checkout elsewhere would share.
    const std::string wanted = util::text::to_lower_ascii(index_path);
    const std::size_t count = git_index_entrycount(index.index);
    for (std::size_t i = 0; i < count; ++i) {
        const git_index_entry* entry = git_index_get_byindex(index.index, i);
        if (entry && util::text::to_lower_ascii(entry->path) == wanted) return true;
    }
    return false;
}

IntegrationResult<std::optional<bool>> is_ignored_by_git(const fs::path& root, std::string_view relative) {
    const auto path = normalize_repo_path(relative);
    if (!path) return std::nullopt;
    platform::keep_libgit2_initialised();
    RepositoryPath opened;
    auto found = open_for_path(root, *path, opened);
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::nullopt;
    const fs::path work_tree = git_repository_workdir(opened.repository.repo);
    if (!ignore_files_readable(work_tree, opened.path)) {
        return std::unexpected(IntegrationError::GitUnreadable{
            fmt::format("a .gitignore on the way to {} is not a regular file", opened.path)});
    }
    int ignored = 0;
    if (git_ignore_path_is_ignored(&ignored, opened.repository.repo, opened.path.c_str()) != 0) {
        return std::unexpected(git_unreadable("reading the ignore rules"));
    }
    if (ignored == 1 && deeper_negation_names(work_tree, opened.path)) {
        return std::optional<bool>(false);
    }
    return std::optional<bool>(ignored == 1);
}

namespace {

// Whether the staged bytes of the blob `id` hold `text`; false for a blob over `limit` bytes.
IntegrationResult<bool> blob_holds(git_repository* repo, const git_oid& id, std::string_view text, std::size_t limit) {
    git_blob* blob = nullptr;
    if (git_blob_lookup(&blob, repo, &id) != 0) return std::unexpected(git_unreadable("reading a staged file"));
    const auto size = static_cast<std::size_t>(git_blob_rawsize(blob));
    const bool holds = size <= limit && std::string_view(static_cast<const char*>(git_blob_rawcontent(blob)), size)
                                                .find(text) != std::string_view::npos;
    git_blob_free(blob);
    return holds;
}

// The last commit's tree into `head`; none (no error) before the first commit.
IntegrationResult<void> read_head_tree(git_repository* repo, Tree& head) {
    const int unborn = git_repository_head_unborn(repo);
    if (unborn < 0) return std::unexpected(git_unreadable("reading HEAD"));
    if (unborn == 1) return {};
    git_object* tree = nullptr;
    if (git_revparse_single(&tree, repo, "HEAD^{tree}") != 0) return std::unexpected(git_unreadable("reading HEAD"));
    head.held = reinterpret_cast<git_tree*>(tree);
    return {};
}

// Adds `path` when the committed entry holds `text`, and every file below it when it is a folder
// (no deeper than `depth` more folders).
IntegrationResult<void> committed_below(git_repository* repo, const git_tree_entry* entry, const std::string& path,
                                        std::string_view text, int depth, std::vector<std::string>& found) {
    const git_filemode_t mode = git_tree_entry_filemode(entry);
    if (mode == GIT_FILEMODE_BLOB || mode == GIT_FILEMODE_BLOB_EXECUTABLE) {
        auto holds = blob_holds(repo, *git_tree_entry_id(entry), text, kMaxAgentFileBytes);
        if (!holds) return std::unexpected(holds.error());
        if (*holds) found.push_back(path);
        return {};
    }
    if (mode != GIT_FILEMODE_TREE || depth == 0) return {};
    Tree folder;
    if (git_tree_lookup(&folder.held, repo, git_tree_entry_id(entry)) != 0) {
        return std::unexpected(git_unreadable("reading a committed folder"));
    }
    for (std::size_t i = 0; i < git_tree_entrycount(folder.held); ++i) {
        const git_tree_entry* child = git_tree_entry_byindex(folder.held, i);
        auto below = committed_below(repo, child, path + "/" + git_tree_entry_name(child), text, depth - 1, found);
        if (!below) return below;
    }
    return {};
}

// The repository the root lies in with its index, and the root's folders below the work tree's top
// ("" at the top, else ending in "/"), which every path the index names below the root begins with.
struct RootInRepository {
    RepositoryPath opened;
    Index index;
    std::string prefix;
};

// False (no error) when there is no `text` to look for, without a repository, for a bare one, or
// when the root lies outside the work tree.
IntegrationResult<bool> open_root(const fs::path& root, std::string_view text, RootInRepository& at) {
    if (text.empty()) return false;
    platform::keep_libgit2_initialised();
    // Any path below the root finds the repository.
    auto located = open_for_path(root, "x", at.opened);
    if (!located || !*located) return located;
    at.prefix = at.opened.path.substr(0, at.opened.path.size() - 1);
    if (git_repository_index(&at.index.index, at.opened.repository.repo) != 0) {
        return std::unexpected(git_unreadable("reading the index"));
    }
    return true;
}

}  // namespace

IntegrationResult<bool> staged_copy_holds(const fs::path& root, std::string_view relative, std::string_view text) {
    const auto path = normalize_repo_path(relative);
    if (!path || text.empty()) return false;
    platform::keep_libgit2_initialised();
    RepositoryPath opened;
    auto found = open_for_path(root, *path, opened);
    if (!found) return std::unexpected(found.error());
    if (!*found) return false;
    Index index;
    if (git_repository_index(&index.index, opened.repository.repo) != 0) {
        return std::unexpected(git_unreadable("reading the index"));
    }
    const git_index_entry* entry = git_index_get_bypath(index.index, opened.path.c_str(), 0);
    if (!entry) return false;
    return blob_holds(opened.repository.repo, entry->id, text, std::numeric_limits<std::size_t>::max());
}

namespace {

// Whether the index holds the file at `work_path` with the size and modification time it has now,
// so that `git add` would find nothing to stage in it.
bool unchanged_since_index(git_index* index, const std::string& work_path, const struct stat& st) {
    const git_index_entry* entry = git_index_get_bypath(index, work_path.c_str(), 0);
    return entry && entry->file_size == static_cast<std::uint32_t>(st.st_size) &&
           entry->mtime.seconds == static_cast<std::int32_t>(st.st_mtim.tv_sec) &&
           entry->mtime.nanoseconds == static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
}

bool file_holds(const fs::path& path, std::string_view text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytes.find(text) != std::string::npos;
}

}  // namespace

IntegrationResult<std::vector<std::string>> stageable_files_holding(const fs::path& root, std::string_view text) {
    std::vector<std::string> found;
    RootInRepository at;
    auto located = open_root(root, text, at);
    if (!located) return std::unexpected(located.error());
    if (!*located) return found;
    RepositoryPath& opened = at.opened;
    const Index& index = at.index;
    const std::string& prefix = at.prefix;
    const fs::path work_tree = git_repository_workdir(opened.repository.repo);
    const auto plain_or_missing = [](const fs::path& file) {
        struct stat st {};
        return ::lstat(file.c_str(), &st) != 0 || S_ISREG(st.st_mode);
    };
    const auto ignored = [&](const std::string& work_path) -> IntegrationResult<bool> {
        int is = 0;
        if (git_ignore_path_is_ignored(&is, opened.repository.repo, work_path.c_str()) != 0) {
            return std::unexpected(git_unreadable("reading the ignore rules"));
        }
        return is == 1 && !deeper_negation_names(work_tree, work_path);
    };
    if (!ignore_files_readable(work_tree, prefix + "x")) return found;
    std::vector<fs::path> folders = {root};
    while (!folders.empty()) {
        const fs::path folder = std::move(folders.back());
        folders.pop_back();
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const fs::path& path = it->path();
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0 || path.filename() == ".git") continue;
            const std::string relative = path.lexically_relative(root).generic_string();
            const std::string work_path = prefix + relative;
            if (S_ISDIR(st.st_mode)) {
                if (!plain_or_missing(path / ".gitignore") || fs::exists(fs::symlink_status(path / ".git"))) continue;
                auto out = ignored(work_path + "/");
                if (!out) return std::unexpected(out.error());
                if (!*out) folders.push_back(path);
                continue;
            }
            if (!S_ISREG(st.st_mode) || static_cast<std::uintmax_t>(st.st_size) > kMaxAgentFileBytes) continue;
            if (unchanged_since_index(index.index, work_path, st)) continue;
            auto out = ignored(work_path);
            if (!out) return std::unexpected(out.error());
            if (!*out && file_holds(path, text)) found.push_back(relative);
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

IntegrationResult<std::vector<std::string>> staged_files_holding(const fs::path& root, std::string_view text) {
    std::vector<std::string> found;
    RootInRepository at;
    auto located = open_root(root, text, at);
    if (!located) return std::unexpected(located.error());
    if (!*located) return found;
    const std::string& prefix = at.prefix;
    git_repository* repo = at.opened.repository.repo;
    // Before the first commit every entry of the index is staged: it is compared with no tree.
    Tree head;
    if (auto read = read_head_tree(repo, head); !read) return std::unexpected(read.error());
    git_diff_options options = GIT_DIFF_OPTIONS_INIT;
    std::string spec = prefix;
    char* specs[] = {spec.data()};
    if (!prefix.empty()) {
        options.pathspec.strings = specs;
        options.pathspec.count = 1;
        options.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;
    }
    Diff diff;
    if (git_diff_tree_to_index(&diff.held, repo, head.held, at.index.index, &options) != 0) {
        return std::unexpected(git_unreadable("comparing the index with HEAD"));
    }
    for (std::size_t i = 0; i < git_diff_num_deltas(diff.held); ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff.held, i);
        if (delta->status == GIT_DELTA_DELETED) continue;
        const git_diff_file& staged = delta->new_file;
        if (staged.mode != GIT_FILEMODE_BLOB && staged.mode != GIT_FILEMODE_BLOB_EXECUTABLE) continue;
        const std::string_view path(staged.path);
        // The index's size spares loading a huge blob only to leave it unread.
        if (!path.starts_with(prefix) || staged.size > kMaxAgentFileBytes) continue;
        auto holds = blob_holds(repo, staged.id, text, kMaxAgentFileBytes);
        if (!holds) return std::unexpected(holds.error());
        if (*holds) found.emplace_back(path.substr(prefix.size()));
    }
    std::sort(found.begin(), found.end());
    return found;
}

IntegrationResult<std::vector<std::string>> committed_files_holding(
    const fs::path& root, std::string_view text, const std::function<bool(std::string_view)>& considered) {
    std::vector<std::string> found;
    RootInRepository at;
    auto located = open_root(root, text, at);
    if (!located) return std::unexpected(located.error());
    if (!*located) return found;
    git_repository* repo = at.opened.repository.repo;
    Tree head;
    if (auto read = read_head_tree(repo, head); !read) return std::unexpected(read.error());
    if (!head.held) return found;
    // The root's own folder in the commit; a root the commit does not hold has nothing committed.
    Tree folder;
    const git_tree* top = head.held;
    if (!at.prefix.empty()) {
        git_tree_entry* entry = nullptr;
        const std::string folder_path = at.prefix.substr(0, at.prefix.size() - 1);
        const int looked = git_tree_entry_bypath(&entry, head.held, folder_path.c_str());
        if (looked == GIT_ENOTFOUND) return found;
        if (looked != 0) return std::unexpected(git_unreadable("reading the last commit"));
        const bool is_folder = git_tree_entry_filemode(entry) == GIT_FILEMODE_TREE;
        const int opened = is_folder ? git_tree_lookup(&folder.held, repo, git_tree_entry_id(entry)) : 0;
        git_tree_entry_free(entry);
        if (!is_folder) return found;
        if (opened != 0) return std::unexpected(git_unreadable("reading the last commit"));
        top = folder.held;
    }
    constexpr int kFoldersDeep = 32;
    for (std::size_t i = 0; i < git_tree_entrycount(top); ++i) {
        const git_tree_entry* entry = git_tree_entry_byindex(top, i);
        const std::string name = git_tree_entry_name(entry);
        if (!considered(name)) continue;
        if (auto below = committed_below(repo, entry, name, text, kFoldersDeep, found); !below) {
            return std::unexpected(below.error());
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

IntegrationResult<void> refuse_tracked_token_file(const fs::path& root, std::string_view relative,
                                                  std::string_view agent) {
    auto tracked = is_tracked_by_git(root, relative);
    if (!tracked) return std::unexpected(tracked.error());
    if (*tracked) {
        return std::unexpected(IntegrationError::TokenFileTracked{normalize_repo_path(relative).value_or(std::string(relative)),
                                                                  std::string(agent)});
    }
    return {};
}

std::optional<std::string> folder_inside_repo(const fs::path& root) {
    platform::keep_libgit2_initialised();
    Buffer found;
    if (git_repository_discover(&found.buf, root.c_str(), /*across_fs=*/1, nullptr) != 0) return std::nullopt;
    Repository repository;
    if (git_repository_open_ext(&repository.repo, found.buf.ptr, GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0) {
        return std::nullopt;
    }
    const char* work_tree = git_repository_workdir(repository.repo);
    if (!work_tree) return std::nullopt;
    auto prefix = prefix_in_work_tree(root, work_tree);
    if (!prefix || !*prefix || (*prefix)->empty()) return std::nullopt;
    return **prefix;
}

}  // namespace kestrune::integrations
