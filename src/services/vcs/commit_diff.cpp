/*
 * Compares trees with libgit2 to tell what a commit changed. For a merge, the trees of both
 * parents and of their merge base are merged into an in-memory index, whose conflicts are then
 * replaced by placeholder entries. Only after that can the index be written as a tree, because one
 * that still holds conflicts is refused. The final diff runs from this written tree to the tree of
 * the merge commit.
 */
#include "services/vcs/commit_diff.hpp"

#include <git2.h>

#include <fmt/format.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "util/text.hpp"

namespace kestrune::services::vcs {

namespace {

// A stage entry copied out of the index, so that it outlives the removal of its conflict.
struct StageEntry {
    // The copied entry's own `path` pointer still refers to memory of the index, so it must be
    // pointed at the string below before the entry is used.
    git_index_entry entry;
    std::string path;
};

}  // namespace

Result<git::Diff> first_parent_diff(git_repository* repo, git_commit* commit, git_tree* tree) {
    // Stays empty for a root commit; libgit2 takes a null old tree as an empty one, so every file
    // shows as added.
    git::Tree parent_tree;
    if (git_commit_parentcount(commit) > 0) {
        git_commit* parent = nullptr;
        if (git_commit_parent(&parent, commit, 0) != 0) return fail(git::context_error("parent tree failed"));
        git::Commit owned_parent(parent);
        git_tree* raw_tree = nullptr;
        if (git_commit_tree(&raw_tree, parent) != 0) return fail(git::context_error("parent tree failed"));
        parent_tree.reset(raw_tree);
    }
    git_diff* diff = nullptr;
    if (git_diff_tree_to_tree(&diff, repo, parent_tree.get(), tree, nullptr) != 0) {
        return fail(git::context_error("diff failed"));
    }
    return git::Diff(diff);
}

Result<git::Tree> merge_base_tree(git_repository* repo, const CommitId& a, const CommitId& b) {
    git_oid oid_a, oid_b, base;
    git::to_oid(a, &oid_a);
    git::to_oid(b, &oid_b);
    git_oid tree_id;
    const int found = git_merge_base(&base, repo, &oid_a, &oid_b);
    // No common ancestor is a normal outcome here, not an error. Writing a builder without entries
    // puts the empty tree into the object database, so the lookup at the end works for both cases.
    if (found == GIT_ENOTFOUND) {
        git_treebuilder* raw = nullptr;
        if (git_treebuilder_new(&raw, repo, nullptr) != 0) return fail(git::context_error("empty tree failed"));
        git::Owned<git_treebuilder> builder(raw);
        if (git_treebuilder_write(&tree_id, raw) != 0) return fail(git::context_error("empty tree failed"));
    } else if (found != 0) {
        return fail(git::context_error("merge base failed"));
    } else {
        git_commit* raw_commit = nullptr;
        if (git_commit_lookup(&raw_commit, repo, &base) != 0) return fail(git::context_error("merge base tree failed"));
        git::Commit base_commit(raw_commit);
        git_tree* raw_tree = nullptr;
        if (git_commit_tree(&raw_tree, raw_commit) != 0) return fail(git::context_error("merge base tree failed"));
        // The id is copied because the pointer from `git_tree_id` is valid only until the tree is
        // freed.
        tree_id = *git_tree_id(raw_tree);
        git_tree_free(raw_tree);
    }
    git_tree* tree = nullptr;
    if (git_tree_lookup(&tree, repo, &tree_id) != 0) return fail(git::context_error("find base tree failed"));
    return git::Tree(tree);
}

Result<void> place_conflict_placeholders(git_index* index, git_tree* commit_tree) {
    git_index_conflict_iterator* raw_iter = nullptr;
    if (git_index_conflict_iterator_new(&raw_iter, index) != 0) {
        return fail(git::context_error("conflict iterator failed"));
    }
    git::Owned<git_index_conflict_iterator> iter(raw_iter);
    // Ordered by path bytes; per path the stages in the order ours, theirs, base.
    std::map<std::string, std::vector<StageEntry>> conflicts;
    for (;;) {
        const git_index_entry* base = nullptr;
        const git_index_entry* ours = nullptr;
        const git_index_entry* theirs = nullptr;
        const int step = git_index_conflict_next(&base, &ours, &theirs, raw_iter);
        if (step == GIT_ITEROVER) break;
        if (step != 0) return fail(git::context_error("conflict entry failed"));
        // A side that lacks the file has a null entry, for example `ours` when our branch deleted
        // it, so the path comes from the first side present.
        const git_index_entry* any = ours != nullptr ? ours : theirs != nullptr ? theirs : base;
        if (any == nullptr) continue;
        auto& stages = conflicts[std::string(any->path)];
        for (const git_index_entry* e : {ours, theirs, base}) {
            if (e != nullptr) stages.push_back(StageEntry{*e, std::string(e->path)});
        }
    }
    // Collecting is finished before the index is changed, so no removal happens under a live
    // iterator.
    iter.reset();

    for (auto& [path, stages] : conflicts) {
        // One such path fails the whole call, and conflicts earlier in the order may already be
        // settled by then. After an error the index is partly changed.
        if (!util::text::is_valid_utf8(path)) return fail(AppError::other("conflicted path is not UTF-8"));
        git_tree_entry* raw_entry = nullptr;
        const int looked = git_tree_entry_bypath(&raw_entry, commit_tree, path.c_str());
        // Not found means that the merge commit dropped the path. `committed` is then empty, and
        // the first stage counts as different.
        if (looked != 0 && looked != GIT_ENOTFOUND) return fail(git::context_error("commit tree lookup failed"));
        git::Owned<git_tree_entry> committed(looked == 0 ? raw_entry : nullptr);
        if (git_index_conflict_remove(index, path.c_str()) != 0) return fail(git::context_error("conflict remove failed"));

        StageEntry* placeholder = nullptr;
        for (auto& stage : stages) {
            // With ours A and theirs B, a merge that kept A skips ours and takes B, so the diff
            // shows B to A. A merge that wrote a new C takes A and shows A to C. A changed file
            // mode alone also counts as different.
            const bool differs = !committed ||
                                 !git_oid_equal(&stage.entry.id, git_tree_entry_id(committed.get())) ||
                                 stage.entry.mode != static_cast<std::uint32_t>(git_tree_entry_filemode(committed.get()));
            if (differs) {
                placeholder = &stage;
                break;
            }
        }
        // Every stage equals the committed version: leaving the path out of the merged tree
        // makes it show as added by the merger.
        if (placeholder == nullptr) continue;
        git_index_entry entry = placeholder->entry;
        entry.path = placeholder->path.c_str();
        // Stage 0 marks an ordinary entry. With its old stage bits the entry would still be part
        // of a conflict.
        entry.flags &= static_cast<std::uint16_t>(~GIT_INDEX_ENTRY_STAGEMASK);
        if (git_index_add(index, &entry) != 0) return fail(git::context_error("conflict placeholder failed"));
    }
    return {};
}

Result<git::Diff> own_change_diff(git_repository* repo, git_commit* merge) {
    const unsigned parents = git_commit_parentcount(merge);
    if (parents != 2) {
        return fail(AppError::other(fmt::format("own_change_diff needs a two-parent merge; {} has {} parents",
                                                git::to_commit_id(*git_commit_id(merge)).hex(), parents)));
    }
    git_commit* raw = nullptr;
    if (git_commit_parent(&raw, merge, 0) != 0) return fail(git::context_error("first parent failed"));
    git::Commit ours(raw);
    if (git_commit_parent(&raw, merge, 1) != 0) return fail(git::context_error("second parent failed"));
    git::Commit theirs(raw);
    git_tree* raw_tree = nullptr;
    if (git_commit_tree(&raw_tree, ours.get()) != 0) return fail(git::context_error("first parent tree failed"));
    // Each tree gets its owner before `raw_tree` is reused for the next one; otherwise the earlier
    // handle would be lost.
    git::Tree ours_tree(raw_tree);
    if (git_commit_tree(&raw_tree, theirs.get()) != 0) return fail(git::context_error("second parent tree failed"));
    git::Tree theirs_tree(raw_tree);

    auto base_tree = merge_base_tree(repo, git::to_commit_id(*git_commit_id(ours.get())),
                                     git::to_commit_id(*git_commit_id(theirs.get())));
    if (!base_tree) return fail(std::move(base_tree.error()));
    if (git_commit_tree(&raw_tree, merge) != 0) return fail(git::context_error("commit tree failed"));
    git::Tree commit_tree(raw_tree);

    git_index* raw_index = nullptr;
    // Conflicting content does not make this call fail; the conflicts are recorded in the returned
    // index and handled below.
    if (git_merge_trees(&raw_index, repo, base_tree->get(), ours_tree.get(), theirs_tree.get(), nullptr) != 0) {
        return fail(git::context_error("merge trees failed"));
    }
    git::Owned<git_index> merged(raw_index);
    if (git_index_has_conflicts(raw_index)) {
        if (auto placed = place_conflict_placeholders(raw_index, commit_tree.get()); !placed) {
            return fail(std::move(placed.error()));
        }
    }
    git_oid merged_id;
    // The index from a tree merge has no repository of its own, so the one to write to is named.
    // The write also stores the tree that the next lookup needs.
    if (git_index_write_tree_to(&merged_id, raw_index, repo) != 0) {
        return fail(git::context_error("write merged tree failed"));
    }
    if (git_tree_lookup(&raw_tree, repo, &merged_id) != 0) return fail(git::context_error("find merged tree failed"));
    git::Tree merged_tree(raw_tree);
    git_diff* diff = nullptr;
    // The automatic result is the old side, so additions are what the merger put in. If the merge
    // commit kept a conflict-free result unchanged, both trees are equal and the diff is empty.
    if (git_diff_tree_to_tree(&diff, repo, merged_tree.get(), commit_tree.get(), nullptr) != 0) {
        return fail(git::context_error("own change diff failed"));
    }
    return git::Diff(diff);
}

}  // namespace kestrune::services::vcs
