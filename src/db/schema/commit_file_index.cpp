/*
 * Runs one CREATE INDEX batch whose key goes from project to commit to file path, so a lookup by
 * project and commit alone can seek in it too.
 */
#include "db/schema/commit_file_index.hpp"

#include <string_view>

#include "db/connection.hpp"

namespace kestrune::db::schema {

namespace {
constexpr std::string_view kCommitFileIndex =
    "CREATE INDEX IF NOT EXISTS idx_change_event_commit_file ON change_event(project_id, git_commit_hash, file_path);";
}  // namespace

Result<void> create_change_event_commit_file_index(db::Connection& conn) { return conn.execute_batch(kCommitFileIndex); }

}  // namespace kestrune::db::schema
