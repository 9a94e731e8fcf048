// The drift_baseline table: one row per file of a project's recorded folder picture. The caller
// holds the database lock and, for a replacement, the savepoint that makes it whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

struct DriftBaselineRow {
    std::string relative_path;
    std::int64_t size = 0;
    std::int64_t mtime_ms = 0;
    std::optional<std::string> content_hash;  // none: the file could not be read when recorded
    bool operator==(const DriftBaselineRow&) const = default;
};

Result<void> delete_drift_baseline(Connection& connection, const std::string& project_id);
// `baselined_at` is the database's now, in milliseconds with "Z".
Result<void> insert_drift_baseline_row(Connection& connection, const std::string& project_id,
                                       const DriftBaselineRow& row);
// The project's rows in no defined order.
Result<std::vector<DriftBaselineRow>> select_drift_baseline(Connection& connection, const std::string& project_id);

}  // namespace kestrune::db::queries
