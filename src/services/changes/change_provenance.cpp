#include "services/changes/change_provenance.hpp"

#include <fmt/format.h>

#include "db/lock_guard.hpp"
#include "logging/log.hpp"
#include "services/monitor/watcher_manager.hpp"
#include "services/vcs/blob_ids.hpp"
#include "services/vcs/file_patch.hpp"
#include "services/vcs/vcs_witness.hpp"
#include "util/line_prints.hpp"

namespace kestrune::services::changes {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::services::change_provenance";
constexpr const char* kEnrichHolder = "change_provenance::enrich_watch";

std::size_t path_components(std::string_view path) {
    std::size_t count = 0;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto end = path.find_first_of("/\\", start);
        const auto part = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!part.empty() && part != ".") ++count;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return count;
}

// The repository whose work tree the relative path is relative to, opened exactly there.
vcs::git::Repository open_change_repository(const monitor::WatchedChange& change) {
    auto folder = change.abs_path;
    for (auto n = path_components(change.file_path); n > 0; --n) {
        if (!folder.has_relative_path()) return nullptr;
        folder = folder.parent_path();
    }
    auto opened = vcs::git::open_exact(folder);
    if (!opened) {
        logging::debug(kTarget, "provenance: repository not opened", {{"error", opened.error().payload_text()}, {"root", folder.string()}});
        return nullptr;
    }
    return std::move(*opened);
}

// HEAD's blob at the change's path with HEAD's commit and the commits back from it that kept
// that blob; none of them when HEAD names no commit.
void keep_head_blob(git_repository* repository, monitor::WatchedChange& change) {
    if (repository == nullptr) return;
    change.head_commit = vcs::head_commit_id(repository);
    if (!change.head_commit) return;
    change.head_blob_oid = vcs::blob_id_at_head(repository, change.file_path);
    if (change.head_blob_oid) {
        change.commits_keeping_head_blob =
            vcs::commits_keeping_blob_up_to_head(repository, change.file_path, *change.head_blob_oid);
    }
}

}  // namespace

void hash_change_content(monitor::WatchedChange& change) {
    if (change.blob_oid) return;
    const auto bytes = read_hashable_file(change.abs_path);
    if (!bytes) return;
    auto id = vcs::git_blob_id(*bytes);
    if (id.empty()) return;
    change.blob_oid = std::move(id);
    change.line_prints = util::line_prints(*bytes);
}

void store_provenance_verdict(monitor::WatchedChange& change, const Result<ProvenanceVerdict>& verdict) {
    if (verdict) {
        change.provenance_override = std::string(provenance_text(verdict->cls));
        change.provenance_ref = verdict->provenance_ref;
        return;
    }
    logging::warn(kTarget, "provenance classification failed; stored as human_unknown",
                  {{"error", verdict.error().to_string()}, {"path", change.file_path}});
    change.provenance_override = std::string(provenance_text(ProvenanceClass::HumanUnknown));
    change.provenance_ref.reset();
}

void enrich_watch(const EnrichmentContext& context, monitor::WatchedChange& change) {
    if (change.source == monitor::kSourceGitCommit || change.git_commit_hash) return;
    hash_change_content(change);
    const auto witness = context.watchers ? context.watchers->witness() : nullptr;
    vcs::git::Repository repository;
    const bool git_active = witness && vcs_active_for_change(*witness, change);
    if (witness) {
        if (git_active) {
            // A checkout writes the files first and moves HEAD last: judged mid-way, its files would
            // differ from the old HEAD and read as nobody's.
            witness->wait_while_index_locked();
            repository = open_change_repository(change);
        }
    }
    // What HEAD holds tells a rewrite of the same bytes from a change, when the record has no
    // working-tree change of the path yet; read here, as the lock is not held. HEAD is read now,
    // which is seconds after the write behind a busy consumer, git quiet around the write or not: a
    // commit made since (another ticket's `commit -am` taking what a `git apply` left, an agent's
    // edit and commit in one command) already holds the new bytes. So HEAD's commit is kept with
    // the blob, and the blob stands for what the path held before only once the store knows that
    // commit was seen before the write. Without a witness nobody can say.
    if (witness && (!git_active || repository) && change.change_type == monitor::ChangeType::FileModify &&
        change.blob_oid) {
        vcs::git::Repository opened;
        if (!git_active) opened = open_change_repository(change);
        keep_head_blob(git_active ? repository.get() : opened.get(), change);
    }
    Result<ProvenanceVerdict> verdict = [&]() -> Result<ProvenanceVerdict> {
        auto locked = db::db_lock_guard(*context.db, kEnrichHolder);
        if (locked.poisoned) return fail(AppError::other("db lock poisoned: poisoned lock: another task failed inside"));
        return apply_provenance_rules(*locked.guard, change, witness.get(), repository.get());
    }();
    store_provenance_verdict(change, verdict);
}

}  // namespace kestrune::services::changes
