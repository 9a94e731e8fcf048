// Verdict rows of receipts (`receipt_verdict`): the developer's judgement of one receipt, and the
// copies the carry-forward makes for a newer version with the same content. Rows are only added;
// a receipt's verdict is its newest row (`created_at` descending, then rowid descending). A row is
// carried when `carried_from` names the receipt it was copied from.
//
// The caller holds the main connection under the labelled lock; nothing here locks or begins a
// transaction. Times are stored canonical (UTC, milliseconds, "Z").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

struct ReceiptVerdict {
    std::string id;
    std::string receipt_id;
    std::string verdict;  // on_plan, off_plan, fix_spec or not_mine (the table's check refuses others)
    std::optional<std::string> note;
    std::string created_at;
    std::optional<std::string> carried_from;
    bool operator==(const ReceiptVerdict&) const = default;
};

inline constexpr std::size_t kVerdictNoteLimitBytes = 4000;

Result<std::optional<ReceiptVerdict>> latest_verdict_for_receipt(Connection& connection, std::string_view receipt_id);
// The newest verdict given on an earlier version of the task than `receipt_id` (built before it).
Result<std::optional<ReceiptVerdict>> latest_verdict_before_receipt(Connection& connection, std::string_view task_id,
                                                                    std::string_view receipt_id);
// Every verdict of the project's receipts, direct and carried, oldest first.
Result<std::vector<ReceiptVerdict>> list_project_verdicts(Connection& connection, std::string_view project_id);

// A direct verdict. Refused before writing: a note over 4000 bytes ("receipt_verdict.note is <n>
// bytes; the limit is 4000") and a time that is not RFC 3339.
Result<std::string> insert_receipt_verdict(Connection& connection, std::string_view receipt_id, std::string_view verdict,
                                           std::optional<std::string_view> note, std::string_view created_at);
// A carried verdict: no note; `created_at` is the copied verdict's own time.
Result<std::string> insert_carried_verdict(Connection& connection, std::string_view receipt_id,
                                           std::string_view verdict, std::string_view carried_from,
                                           std::string_view created_at);

}  // namespace kestrune::db::queries
