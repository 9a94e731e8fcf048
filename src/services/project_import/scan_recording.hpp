// A finished scan turned into review material: the project's import items and gaps.
//
// One transaction (a savepoint on the caller's connection) replaces the project's pending items
// and all its gaps with the scan's, under a fresh scan id, and marks the connection "reviewing"
// with the time of the scan. Items and gaps already reviewed (accepted, rejected, edited) stay
// under their old scan ids. When the project owns any context node the scan is a rescan: each
// item carries its comparison with that context, and every mapped node the scan no longer finds
// gets an "orphaned" item (not counted as one of the scan's findings). Any failure undoes every
// row the recording wrote and leaves the earlier material as it was.
//
// The caller holds the main database lock for the whole call.
#pragma once

#include <string>

#include "core/app_error.hpp"
#include "services/scan/scan_types.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::project_import {

struct RecordedScan {
    std::string scan_id;
    bool is_rescan = false;
};

// `connection_id` is the repository connection the scan read. The database's error (a category or
// confidence the tables refuse among them) when any step fails.
Result<RecordedScan> record_scan(db::Connection& connection, const std::string& project_id,
                                 const std::string& connection_id, const scan::ProjectScan& scan);

}  // namespace kestrune::services::project_import
