/*
 * Holds the process-wide set of callbacks that run after a commit. Installing fills the empty
 * members of the given set and swaps it in whole under a mutex; reading copies a shared pointer
 * under the same mutex. Callers can therefore invoke members without testing them for emptiness,
 * and no lock of this file is held while a seam runs.
 */
#include "sync/effect_seams.hpp"

#include <array>
#include <mutex>

#include "core/poison_mutex.hpp"
#include "logging/log.hpp"

namespace kestrune::sync {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::services::sync::post::post_effects";

// `Count` must stay last, as it sizes the name and flag arrays. kSeamNames is indexed by these
// values, so both lists have to keep the same order.
enum class Seam : std::size_t { SearchIndex, SpecNodes, AutoSnapshot, SessionDigest, MarkdownExport, Receipts, Count };

constexpr std::array<std::string_view, static_cast<std::size_t>(Seam::Count)> kSeamNames = {
    "search_index", "spec_nodes", "auto_snapshot", "session_digest", "markdown_export", "receipts"};

void note_not_built(Seam seam) {
    static std::array<std::once_flag, static_cast<std::size_t>(Seam::Count)> logged;
    const auto index = static_cast<std::size_t>(seam);
    std::call_once(logged[index], [index] { logging::debug(kTarget, "not built", {{"seam", kSeamNames[index]}}); });
}

PostCommitSeams filled(PostCommitSeams seams) {
    if (!seams.remove_index) {
        seams.remove_index = [](db::Connection&, std::string_view, std::string_view) -> Result<void> {
            note_not_built(Seam::SearchIndex);
            return {};
        };
    }
    if (!seams.reindex) {
        seams.reindex = [](db::Connection&, std::string_view, std::string_view) -> Result<void> {
            note_not_built(Seam::SearchIndex);
            return {};
        };
    }
    if (!seams.sync_project_spec_nodes) {
        seams.sync_project_spec_nodes = [](db::Connection&, std::string_view) -> Result<void> {
            note_not_built(Seam::SpecNodes);
            return {};
        };
    }
    if (!seams.auto_snapshot_if_due) {
        seams.auto_snapshot_if_due = [](db::Connection&, db::Connection*) -> Result<void> {
            note_not_built(Seam::AutoSnapshot);
            return {};
        };
    }
    if (!seams.rebuild_session_digest) {
        seams.rebuild_session_digest = [](db::Connection&, const std::filesystem::path&, std::string_view) {
            note_not_built(Seam::SessionDigest);
        };
    }
    // Must come after the block above, which ensures that the digest rebuild is not empty. Copied
    // earlier, an empty rebuild would leave this member empty too, and calling it would throw.
    if (!seams.rebuild_session_digest_later) seams.rebuild_session_digest_later = seams.rebuild_session_digest;
    if (!seams.rebuild_related_project_digests) {
        seams.rebuild_related_project_digests = [](db::Connection&, const std::filesystem::path&, std::string_view) {
            note_not_built(Seam::SessionDigest);
        };
    }
    if (!seams.export_markdown) {
        seams.export_markdown = [](db::Connection&, MarkdownExport, std::string_view, std::string_view) -> Result<void> {
            note_not_built(Seam::MarkdownExport);
            return {};
        };
    }
    if (!seams.queue_receipt_build) {
        seams.queue_receipt_build = [](db::Connection&, std::string_view, std::string_view, ReceiptTrigger) -> Result<void> {
            note_not_built(Seam::Receipts);
            return {};
        };
    }
    return seams;
}

core::PoisonMutex<std::shared_ptr<const PostCommitSeams>>& installed() {
    static core::PoisonMutex<std::shared_ptr<const PostCommitSeams>> seams(
        std::make_shared<const PostCommitSeams>(filled({})));
    return seams;
}

}  // namespace

void install_post_commit_seams(PostCommitSeams seams) {
    *installed().lock_ignoring_poison() = std::make_shared<const PostCommitSeams>(filled(std::move(seams)));
}

// The returned pointer keeps its set alive, so a caller in the middle of its effects finishes with
// the set it started with even if another is installed meanwhile.
std::shared_ptr<const PostCommitSeams> post_commit_seams() { return *installed().lock_ignoring_poison(); }

}  // namespace kestrune::sync
