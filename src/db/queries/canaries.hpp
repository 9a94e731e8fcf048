// Canary rows (`canary`): receipts made with a known answer, and the judge's off-plan probability
// once it answered one. The reads the policy statistics need; the canary maker writes the rows.
//
// The caller holds the main connection under the labelled lock; nothing here locks. Database
// failures are AppError Database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

// One row, fields in column order. `kind` is "positive" or "negative", `tier` "cross" or
// "same_dir" (the table's checks refuse others).
struct Canary {
    std::string id;
    std::string project_id;
    std::string receipt_id;
    std::string kind;
    std::optional<std::string> donor_commit;
    std::string transplanted_paths_json = "[]";
    std::optional<double> zerk_p;  // none until the judge answered
    bool process_hit = false;
    std::optional<double> credits;
    std::int64_t attempts = 0;
    std::string created_at;
    std::string tier = "cross";
    bool operator==(const Canary&) const = default;
};

// Every negative canary of the project, judged or not.
Result<std::int64_t> count_negative_canaries(Connection& connection, std::string_view project_id);

// The project's judged canaries (with a `zerk_p`), newest first (created_at, then row order), at
// most `limit`.
Result<std::vector<Canary>> latest_judged_canaries(Connection& connection, std::string_view project_id,
                                                   std::int64_t limit);

}  // namespace kestrune::db::queries
