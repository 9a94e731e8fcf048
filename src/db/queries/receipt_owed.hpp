// Owed receipt builds (`receipt_owed`): the mark a ticket's move to review or done leaves in the
// move's own transaction, so that the build it queued is not lost with the process. One mark per
// ticket (a newer move replaces it with a larger id); the build that stores the ticket's receipt
// clears the marks it answers. The caller holds the main lock.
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

struct OwedReceipt {
    std::int64_t id = 0;  // larger for a later mark
    std::string project_id;
    std::string task_id;
    std::string trigger;  // "review" or "done"
    std::string owed_at;
};

// Writes the ticket's mark, replacing an earlier one.
Result<void> mark_receipt_owed(Connection& connection, std::string_view project_id, std::string_view task_id,
                               std::string_view trigger, std::string_view owed_at);

// The id of the ticket's mark; none when no build is owed.
Result<std::optional<std::int64_t>> receipt_owed_mark(Connection& connection, std::string_view task_id);

// Clears the ticket's mark when its id is at most `answered` (a later move's mark stays); with no
// `answered`, whatever mark the ticket has.
Result<void> clear_receipt_owed(Connection& connection, std::string_view task_id,
                                std::optional<std::int64_t> answered = std::nullopt);

// Every owed build, oldest mark first.
Result<std::vector<OwedReceipt>> all_owed_receipts(Connection& connection);

}  // namespace kestrune::db::queries
