// A project's receipts as the board lists them: the newest receipt of each ticket, newest first
// (`built_at` text, then later insert), in one of three selections.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class DbMutex;
}
namespace kestrune::services::receipt {
struct ReceiptView;
}

namespace kestrune::services::board {

enum class ReceiptSelection {
    Awaiting,    // waiting for the developer (the default)
    NoEvidence,  // empty and unattributed, with neither verdict nor dismissal
    Quiet,       // alert state "quiet"
};

// The flags as the request gave them: absent is not the same as false.
struct ReceiptListFlags {
    std::optional<bool> awaiting = std::nullopt;
    std::optional<bool> no_evidence = std::nullopt;
    std::optional<bool> quiet = std::nullopt;
};

// Only "true" selects; a flag given as false is refused first, then quiet with another flag
// (Invalid). Precedence: quiet, then no_evidence, then awaiting (also with no flag at all).
Result<ReceiptSelection> choose_receipt_selection(const ReceiptListFlags& flags);

// One hold of the main lock ("receipt::list_receipts") from the project check to the last view,
// so every view comes from one state of the tables. "project not found: {}" for an unknown
// project. A failed view fails the whole list.
Result<std::vector<receipt::ReceiptView>> list_receipts(const std::shared_ptr<db::DbMutex>& db,
                                                        const std::string& project_id, ReceiptSelection selection);

}  // namespace kestrune::services::board
