#include "services/change_review/change_diff.hpp"

#include <functional>

#include <fmt/format.h>

#include "db/lock_guard.hpp"
#include "db/queries/change_contents.hpp"
#include "db/queries/change_events.hpp"
#include "platform/confined_fs.hpp"
#include "services/vcs/blob_ids.hpp"
#include "services/vcs/file_patch.hpp"
#include "services/vcs/git_support.hpp"

namespace kestrune::services::change_review {

namespace {

namespace fs = std::filesystem;
using db::queries::ChangeContentRefs;
using db::queries::EarlierChange;

constexpr std::string_view kAdded = "file_add";
constexpr std::string_view kDeleted = "file_delete";

struct Stored {
    ChangeContentRefs refs;
    std::optional<EarlierChange> earlier;
};

Result<Stored> read_stored(db::DbMutex& db, const char* holder, const std::string& id) {
    auto held = db::lock_db(db, holder);
    if (!held) return fail(held.error());
    auto refs = db::queries::select_change_content_refs(**held, id);
    if (!refs) return fail(refs.error());
    if (!*refs) return fail(AppError::not_found("change_event not found: " + id));
    Stored stored{std::move(**refs), std::nullopt};
    if (!stored.refs.git_commit_hash) {
        auto earlier = db::queries::select_change_before(**held, stored.refs.project_id, stored.refs.file_path,
                                                         stored.refs.timestamp);
        if (!earlier) return fail(earlier.error());
        stored.earlier = std::move(*earlier);
    }
    return stored;
}

ChangeDiff unknown(ChangeDiff diff, std::string reason) {
    diff.known = false;
    diff.reason = std::move(reason);
    return diff;
}

// Cut at the last line end that fits, so no line is shown half.
void cap_patch(ChangeDiff& diff) {
    if (diff.patch.size() <= kMaxPatchBytes) return;
    const auto end = diff.patch.rfind('\n', kMaxPatchBytes - 1);
    diff.patch.resize(end == std::string::npos ? 0 : end + 1);
    diff.truncated = true;
}

// The path as the file system and git spell it: a name that is not UTF-8 is stored by a lossy
// form that names no file, with its own bytes beside it.
const std::string& real_path(const ChangeContentRefs& refs) {
    return refs.file_path_raw ? *refs.file_path_raw : refs.file_path;
}

// The working file while it still holds exactly the content `blob_id` names.
std::optional<std::string> working_content(const fs::path& root, const std::string& path, const std::string& blob_id) {
    auto dir = platform::ConfinedDir::open_root(root);
    if (!dir) return std::nullopt;
    auto bytes = dir->read_file_prefix(path, kMaxDiffSideBytes + 1);
    if (!bytes || !*bytes || (*bytes)->size() > kMaxDiffSideBytes) return std::nullopt;
    if (vcs::git_blob_id(**bytes) != blob_id) return std::nullopt;
    return std::move(**bytes);
}

struct Side {
    std::string content;
    bool exists = true;
};

// The content the change left; none when neither git nor the working file still has it.
std::optional<Side> new_side(git_repository* repo, const fs::path& root, const ChangeContentRefs& refs) {
    if (refs.change_type == kDeleted) return Side{{}, false};
    if (!refs.blob_oid) return std::nullopt;
    if (auto blob = vcs::read_blob(repo, *refs.blob_oid, kMaxDiffSideBytes)) return Side{std::move(*blob)};
    if (auto file = working_content(root, real_path(refs), *refs.blob_oid)) return Side{std::move(*file)};
    return std::nullopt;
}

struct OldSide {
    Side side;
    DiffBase base = DiffBase::Nothing;
};

// Whether the record stored `commit` at or after the change: the change was committed since.
using CommittedSince = std::function<bool(const std::string& commit)>;

// What the path held before: the previous recorded change's content, else HEAD's blob, else (when
// HEAD already holds the change's own content, which would show no change at all) the blob of the
// parent of the commit that brought that content, when that commit came after the change: an
// older commit's patch is not this change's (a revert to what HEAD holds is not that commit).
std::optional<OldSide> old_side(git_repository* repo, const ChangeContentRefs& refs,
                                const std::optional<EarlierChange>& earlier, const CommittedSince& committed_since) {
    if (refs.change_type == kAdded) return OldSide{Side{{}, false}, DiffBase::Nothing};
    if (earlier && earlier->change_type == kDeleted) return OldSide{Side{{}, false}, DiffBase::PreviousChange};
    if (earlier && earlier->blob_oid && earlier->blob_oid != refs.blob_oid) {
        if (auto blob = vcs::read_blob(repo, *earlier->blob_oid, kMaxDiffSideBytes)) {
            return OldSide{Side{std::move(*blob)}, DiffBase::PreviousChange};
        }
    }
    const std::string& path = refs.old_file_path ? *refs.old_file_path : real_path(refs);
    if (auto head = vcs::blob_at_head(repo, path, kMaxDiffSideBytes); head && head->id != refs.blob_oid) {
        return OldSide{Side{std::move(head->content)}, DiffBase::Head};
    }
    // HEAD already holds the change's content: the change was committed since, and the commit
    // that brought the content has the old one in its parent.
    if (refs.blob_oid) {
        if (auto prior = vcs::blob_before_commit_of(repo, path, *refs.blob_oid, kMaxDiffSideBytes)) {
            if (!committed_since(prior->commit)) return std::nullopt;
            return OldSide{Side{std::move(prior->content), prior->exists}, DiffBase::CommitParent};
        }
    }
    // A deletion or a rename away that was committed since: the old path is gone from HEAD, and
    // the commit that removed it has its content in the parent.
    if (refs.change_type == kDeleted || refs.old_file_path) {
        if (auto prior = vcs::blob_before_removal_of(repo, path, kMaxDiffSideBytes)) {
            return OldSide{Side{std::move(prior->content)}, DiffBase::CommitParent};
        }
    }
    return std::nullopt;
}

ChangeDiff commit_diff(ChangeDiff diff, git_repository* repo, const std::string& commit, const std::string& path,
                       const std::optional<std::string>& renamed_from) {
    const std::string short_id = commit.substr(0, 8);
    if (!repo) return unknown(std::move(diff), fmt::format("The project's folder is not a git repository, so commit {} cannot be read.", short_id));
    auto patch = vcs::file_diff_at_commit(repo, commit, path,
                                          renamed_from ? std::optional<std::string_view>(*renamed_from) : std::nullopt);
    if (!patch) return unknown(std::move(diff), fmt::format("Commit {} is no longer in the repository.", short_id));
    diff.known = true;
    diff.base = DiffBase::CommitParent;
    diff.patch = std::move(*patch);
    return diff;
}

ChangeDiff watched_diff(ChangeDiff diff, git_repository* repo, const fs::path& root, const Stored& stored,
                        const CommittedSince& committed_since) {
    const auto& refs = stored.refs;
    auto after = new_side(repo, root, refs);
    if (!after) {
        return unknown(std::move(diff), refs.blob_oid
                                            ? "The file has changed since; the content this change left is not kept."
                                            : "This change was recorded without its content.");
    }
    auto before = old_side(repo, refs, stored.earlier, committed_since);
    if (!before) return unknown(std::move(diff), "What the file held before this change is not kept: git has no copy of it.");
    const std::string old_path = refs.old_file_path.value_or(refs.file_path);
    auto patch = vcs::patch_between(before->side.content, before->side.exists ? old_path : std::string(),
                                    after->content, after->exists ? refs.file_path : std::string());
    if (!patch) return unknown(std::move(diff), "The diff could not be made.");
    diff.known = true;
    diff.base = before->base;
    diff.binary = patch->binary;
    diff.patch = std::move(patch->text);
    return diff;
}

}  // namespace

std::string_view diff_base_text(DiffBase base) {
    switch (base) {
    case DiffBase::CommitParent: return "commit_parent";
    case DiffBase::PreviousChange: return "previous_change";
    case DiffBase::Head: return "head";
    case DiffBase::Nothing: return "nothing";
    }
    return "nothing";
}

Result<ChangeDiff> change_diff(const std::shared_ptr<db::DbMutex>& db, const monitor::RegistryHandle& registry,
                               const char* holder, const std::string& id) {
    auto stored = read_stored(*db, holder, id);
    if (!stored) return fail(stored.error());
    ChangeDiff diff;
    diff.change_id = id;
    diff.file_path = stored->refs.file_path;
    diff.old_file_path = stored->refs.old_file_path;
    auto root = monitor::resolve_project_root(*db, registry, stored->refs.project_id);
    if (!root) return fail(root.error());
    if (!*root) return unknown(std::move(diff), "No folder is linked to this project, so its files cannot be read.");
    std::error_code ec;
    if (!fs::is_directory(**root, ec)) return unknown(std::move(diff), "The project's folder is gone, so its files cannot be read.");

    vcs::git::ensure_init();
    auto opened = vcs::git::open_exact(**root);
    const vcs::git::Repository repo = opened ? std::move(*opened) : vcs::git::Repository();
    const auto& refs = stored->refs;
    const CommittedSince committed_since = [&](const std::string& commit) {
        if (commit.empty()) return false;
        auto held = db::lock_db(*db, holder);
        if (!held) return false;
        auto since = db::queries::commit_recorded_since(**held, refs.project_id, commit, refs.timestamp);
        return since && *since;
    };
    ChangeDiff answered = refs.git_commit_hash
                              ? commit_diff(std::move(diff), repo.get(), *refs.git_commit_hash, real_path(refs), refs.old_file_path)
                              : watched_diff(std::move(diff), repo.get(), **root, *stored, committed_since);
    cap_patch(answered);
    return answered;
}

}  // namespace kestrune::services::change_review
