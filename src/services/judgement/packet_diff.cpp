// The patch of one file at one commit, for the judgement packet's diffs.
#include <git2.h>

#include <cstring>

#include "services/judgement/packet.hpp"
#include "services/vcs/git_support.hpp"
#include "util/text.hpp"

namespace kestrune::services::judgement {

namespace {

// What a printed line starts with: its own '+' or '-', nothing for headers, binary notices and
// end-of-file newline notes, one space for context and anything else.
void append_origin(std::string& out, char origin) {
    switch (origin) {
    case GIT_DIFF_LINE_ADDITION:
    case GIT_DIFF_LINE_DELETION:
        out += origin;
        return;
    case GIT_DIFF_LINE_FILE_HDR:
    case GIT_DIFF_LINE_HUNK_HDR:
    case GIT_DIFF_LINE_BINARY:
    case GIT_DIFF_LINE_CONTEXT_EOFNL:
    case GIT_DIFF_LINE_ADD_EOFNL:
    case GIT_DIFF_LINE_DEL_EOFNL:
        return;
    default:
        out += ' ';
    }
}

int collect_line(const git_diff_delta*, const git_diff_hunk*, const git_diff_line* line, void* payload) {
    auto& out = *static_cast<std::string*>(payload);
    append_origin(out, line->origin);
    const std::string_view content(line->content, line->content_len);
    if (util::text::is_valid_utf8(content)) out.append(content);
    else out += util::text::to_utf8_lossy(content);
    return 0;
}

vcs::git::Commit peel_commit(git_repository* repo, const std::string& revision) {
    git_object* object = nullptr;
    if (git_revparse_single(&object, repo, revision.c_str()) != 0) return {};
    git_object* peeled = nullptr;
    const int rc = git_object_peel(&peeled, object, GIT_OBJECT_COMMIT);
    git_object_free(object);
    if (rc != 0) return {};
    return vcs::git::Commit(reinterpret_cast<git_commit*>(peeled));
}

// The first parent's tree; none for a root commit or an unreadable parent (the whole file then
// shows as added).
vcs::git::Tree parent_tree(git_commit* commit) {
    if (git_commit_parentcount(commit) == 0) return {};
    git_commit* raw_parent = nullptr;
    if (git_commit_parent(&raw_parent, commit, 0) != 0) return {};
    vcs::git::Commit parent(raw_parent);
    git_tree* tree = nullptr;
    if (git_commit_tree(&tree, raw_parent) != 0) return {};
    return vcs::git::Tree(tree);
}

}  // namespace

std::optional<std::string> file_diff_at_commit(git_repository* repo, std::string_view commit_hash,
                                               std::string_view path) {
    // libgit2 takes C strings: a NUL inside either text cannot be passed on.
    if (!repo || commit_hash.find('\0') != std::string_view::npos || path.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    const auto commit = peel_commit(repo, std::string(commit_hash));
    if (!commit) return std::nullopt;
    git_tree* raw_tree = nullptr;
    if (git_commit_tree(&raw_tree, commit.get()) != 0) return std::nullopt;
    const vcs::git::Tree tree(raw_tree);
    const vcs::git::Tree parent = parent_tree(commit.get());

    std::string spec(path);
    for (auto& c : spec) {
        if (c == '\\') c = '/';
    }
    char* specs[] = {spec.data()};
    git_diff_options options = GIT_DIFF_OPTIONS_INIT;
    options.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;
    options.pathspec.strings = specs;
    options.pathspec.count = 1;

    git_diff* raw_diff = nullptr;
    if (git_diff_tree_to_tree(&raw_diff, repo, parent.get(), tree.get(), &options) != 0) return std::nullopt;
    const vcs::git::Diff diff(raw_diff);
    std::string patch;
    if (git_diff_print(diff.get(), GIT_DIFF_FORMAT_PATCH, collect_line, &patch) != 0) return std::nullopt;
    return patch;
}

}  // namespace kestrune::services::judgement
