// Storing a claim label with a snapshot of the evidence it was given on: the receipt's build time,
// its policy-ledger justification and its judgement check (files, model, probabilities), so a
// later export can show what the developer saw even after the receipt is gone.
//
// The caller holds the main connection under the labelled lock, usually inside its savepoint;
// nothing here locks, begins a transaction or notifies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "db/queries/claim_labels.hpp"

namespace kestrune::db::queries {

struct NewClaimLabel {
    std::string claim_hash;
    std::string project_id;
    std::string ticket_id;
    std::optional<std::string> receipt_id;
    std::vector<std::string> paths;  // stored slashed and sorted
    ClaimLabelValue label = ClaimLabelValue::Expected;
    std::optional<std::int64_t> ms_to_tap;  // none for labels derived from a verdict
    std::string provenance_class;           // stored as given
    std::optional<double> posterior;
    std::string created_at;  // RFC 3339, any offset; stored canonical
};

struct ClaimLabelContext {
    std::optional<std::string> interrupt_receipt_id;
    std::optional<std::string> belongs_to_task_id;
    std::optional<ClaimLabelSource> source;
};

// True when the row was inserted, false when the key already had one (that row is left as it was).
// A `created_at` that is not RFC 3339 is refused (kind Other) before anything is read or written:
// `claim_labels.created_at is not an RFC 3339 timestamp ("<text>"): <why>`. When the receipt exists,
// its evidence snapshot and its check's packet hash are stored with the label; a failing read of
// the receipt, its ledger entry or its check fails the insert.
Result<bool> insert_claim_label(Connection& connection, const NewClaimLabel& label, const ClaimLabelContext& context);

}  // namespace kestrune::db::queries
