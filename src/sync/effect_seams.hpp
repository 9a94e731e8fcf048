// The derived data that follows a committed operation, reached through seams that their own
// subsystems (above sync) fill when the application state is assembled: the search index, the
// project's spec nodes, the version history's automatic snapshot, the session digests, the
// markdown export and the receipt queue.
//
// A seam nobody installed (a state assembled without its services, as in tests) does nothing and
// logs DEBUG "not built" (field `seam`) once per process.
// Installing replaces the whole set; an empty member keeps its "not built" behaviour (the later
// digest rebuild takes the installed digest rebuild's). Tests install
// recording seams. The seams run on the caller's thread and connection, under its lock.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::sync {

// Which part of the markdown export a change needs.
enum class MarkdownExport { Full, PhaseFiles, HooksFile, DecisionsFile };
enum class ReceiptTrigger { Review, Done };

struct PostCommitSeams {
    // Search index of tasks, phases, projects and context nodes: drop one entry; read the row and
    // (re)write its entry.
    std::function<Result<void>(db::Connection&, std::string_view entity, std::string_view id)> remove_index;
    std::function<Result<void>(db::Connection&, std::string_view entity, std::string_view id)> reindex;
    std::function<Result<void>(db::Connection&, std::string_view project_id)> sync_project_spec_nodes;
    // The version database may be absent (no version history open).
    std::function<Result<void>(db::Connection& db, db::Connection* version_db)> auto_snapshot_if_due;
    // Digests report their own failures. `rebuild_session_digest` rebuilds before it returns;
    // `rebuild_session_digest_later` is for a write the digest cannot show, whose rebuild may wait
    // until after the write answered. Left empty, it rebuilds at once as well.
    std::function<void(db::Connection&, const std::filesystem::path& data_dir, std::string_view project_id)>
        rebuild_session_digest;
    std::function<void(db::Connection&, const std::filesystem::path& data_dir, std::string_view project_id)>
        rebuild_session_digest_later;
    std::function<void(db::Connection&, const std::filesystem::path& data_dir, std::string_view project_id)>
        rebuild_related_project_digests;
    // Writes into the project's own export folder: `.kestrune/` under its known root, else its own
    // folder under the data folder. Never into a folder shared by all projects. `phase_id` names
    // the one phase whose file a task or phase write changed (PhaseFiles); empty: every phase file.
    std::function<Result<void>(db::Connection&, MarkdownExport part, std::string_view project_id,
                               std::string_view phase_id)>
        export_markdown;
    std::function<Result<void>(db::Connection&, std::string_view project_id, std::string_view task_id, ReceiptTrigger)>
        queue_receipt_build;
};

void install_post_commit_seams(PostCommitSeams seams);

// The installed set with every empty member filled by its "not built" stand-in.
std::shared_ptr<const PostCommitSeams> post_commit_seams();

}  // namespace kestrune::sync
