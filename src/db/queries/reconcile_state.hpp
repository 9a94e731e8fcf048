// The `reconcile_state` row of a project (how it was last reconciled at activation: from git
// history or from the file-system snapshot) and the one-column text queries the reconciliation runs.
//
// Constant SQL with bound values only; the caller holds the database lock.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

enum class ReconcileMode { Git, Fs };

struct ReconcileState {
    ReconcileMode mode = ReconcileMode::Git;
    std::optional<std::string> fs_snapshot_seeded_at;
};

// The paths of a project's observed changes that did not come from commits, before a cut-over time.
inline constexpr std::string_view kChangedPathsBeforeCutover =
    "SELECT DISTINCT file_path FROM change_event\n    WHERE project_id = ?1 AND source <> 'git_commit' AND created_at < ?2";
// The paths of a project's file-system snapshot.
inline constexpr std::string_view kFsSnapshotPaths = "SELECT relative_path FROM fs_snapshot WHERE project_id = ?1";

// None for a project that was never reconciled; AppError Other "unknown reconcile_state.mode <text>"
// for a mode other than 'git' and 'fs'.
Result<std::optional<ReconcileState>> read_reconcile_state(Connection& connection, const std::string& project_id);

// Column 0 of every row as text, in row order, with `params` bound as ?1, ?2, …. A parameter count
// that differs from the statement's fails before the statement runs. `sql` is one of the constants
// above (or another constant text), never text built from input.
Result<std::vector<std::string>> query_text_column(Connection& connection, std::string_view sql,
                                                   std::span<const std::string> params);

}  // namespace kestrune::db::queries
