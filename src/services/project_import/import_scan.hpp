// The first two steps of importing an existing project: connecting it to its folder, and scanning
// that folder into review material (see scan_recording.hpp).
//
// Connect checks the folder before any lock (absolute, valid UTF-8, an existing directory whose
// canonical form is neither the root nor the home folder) and stores it exactly as given. A
// project is connected to one folder: connecting it to another answers Conflict and writes
// nothing; the same folder again adds a row, which changes nothing the import reads (it always
// uses the oldest).
//
// The scan holds the main database lock twice, briefly: once to read the connection and the
// project's agent-artefact paths, once for the recording transaction. The walk of the folder runs
// between the two on the blocking pool, so a long scan neither holds the database nor a request
// worker. Two scans of one project may overlap; the one recorded last decides what is pending.
// Safe to call from any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "db/queries/repo_connections.hpp"
#include "services/scan/scan_types.hpp"

namespace kestrune::core {
class BlockingPool;
}

namespace kestrune::db {
class DbMutex;
}

namespace kestrune::services::project_import {

// Walks a project folder; `extra_patterns` are paths it must treat as agent artefacts.
using ProjectScanner =
    std::function<Result<scan::ProjectScan>(const std::filesystem::path& root, std::span<const std::string> extra_patterns)>;

struct StartedScan {
    std::string scan_id;
    std::size_t items_count = 0;  // the scanner's findings; orphaned items are not counted
    std::size_t gaps_count = 0;
    bool is_rescan = false;
};

// The inserted connection, "idle". Invalid for a refused folder ("repo path does not exist or is
// not a directory: <path>" among them), NotFound "project not found: <id>", Conflict "project
// <id> is already connected to <folder>: …" with what brings the other folder in. Rebuilds the session digests of the related projects.
Result<db::queries::RepoConnection> connect_repo(const std::shared_ptr<db::DbMutex>& db,
                                                 const std::filesystem::path& digest_fallback,
                                                 const std::string& project_id, std::string_view path);

// NotFound "no repo_connection for project: <id>"; Invalid "repo path does not exist or is not a
// directory: <path>" when the connected folder is gone; Internal "scan failed: <error>" or "scan
// task panicked: <what>"; Unavailable without a blocking pool; the recording's database error.
// Nothing is written unless the whole recording succeeds.
Result<StartedScan> start_scan(const std::shared_ptr<db::DbMutex>& db, core::BlockingPool* pool,
                               const std::string& project_id, const ProjectScanner& scanner);

}  // namespace kestrune::services::project_import
