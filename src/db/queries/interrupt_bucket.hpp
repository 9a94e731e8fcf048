// The per-project interruption bucket rows (`interrupt_bucket`): the level in tokens (0 to 1) and
// when it was last refilled. The refill rule lives in services/policy/bucket.hpp; this module is
// its SQL. The caller holds the main lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

struct BucketRow {
    double tokens = 0.0;
    std::string refilled_at;  // as stored
    bool operator==(const BucketRow&) const = default;
};

// Creates the project's row with these values unless it has one already (then nothing changes).
Result<void> insert_bucket_if_missing(Connection& connection, std::string_view project_id, double tokens,
                                      std::string_view refilled_at);
// The row; none when the project has none.
Result<std::optional<BucketRow>> read_bucket(Connection& connection, std::string_view project_id);
Result<void> write_bucket_refill(Connection& connection, std::string_view project_id, double tokens,
                                 std::string_view refilled_at);
// Sets the level only; `refilled_at` stays.
Result<void> write_bucket_tokens(Connection& connection, std::string_view project_id, double tokens);

}  // namespace kestrune::db::queries
