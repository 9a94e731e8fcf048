// The claims of a judged receipt that the developer has to look at.
//
// A receipt's own paths (`this_ticket`) are cut into groups by their first path component; each
// group is one claim, and it needs attention when the receipt's finished judgement check flags
// at least one of its files. A claim is labelled when `claim_labels` holds a row under its group
// key or under its `label_key` (the key of its flagged files alone). Only the task's newest
// receipt counts, and only when its check is finished (`checked_at` set, no `error`).
//
// Every function reads only, on the caller's main connection under the labelled lock, and
// returns the first failing read's error unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "db/queries/receipts.hpp"
#include "db/queries/zerk_checks.hpp"
#include "services/receipt/claims_flagged.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::receipt {

// One attention claim: one path group of a receipt with at least one flagged file.
struct ClaimEntry {
    std::string hash;       // the key its label is stored under (group key, then label_key), else the group key
    std::string ticket_id;
    std::vector<std::string> paths;  // the whole group, slash-normalised, byte order
    std::string group;               // "src/", or the path itself at the top level
    std::string provenance_class;    // of the group's paths
    std::vector<FlaggedPath> flagged;  // p descending, then path; never empty
    std::string label_key;             // claim key of the flagged paths and their provenance class
    std::string label_provenance_class;
    std::optional<std::string> justification;
    double posterior = 0.0;  // the policy decision's posterior, 0 without one
    bool attention = false;  // true only on a claim offered again as an attention check
    bool operator==(const ClaimEntry&) const = default;
};

// The attention claims of one receipt; both lists in group order, no group twice.
struct AttentionClaimSet {
    std::optional<double> posterior;
    std::vector<ClaimEntry> unlabelled;
    std::optional<std::string> receipt_id;
    std::vector<ClaimEntry> labelled;
    std::string project_id;  // empty when the task is unknown
};

// The task's newest receipt with its finished check.
struct JudgedReceipt {
    db::queries::TicketReceipt receipt;
    db::queries::ZerkCheck check;
};

// The newest judged receipt of a task and all its claims, sorted by group.
struct TaskAttentionClaims {
    db::queries::TicketReceipt receipt;
    std::vector<ClaimEntry> claims;
};

struct AttentionClaimCounts {
    std::uint64_t unlabelled = 0;
    std::uint64_t expected = 0;
    std::uint64_t other = 0;  // labelled with anything but "expected"
    bool operator==(const AttentionClaimCounts&) const = default;
};

// A ticket in review or done whose newest receipt has claims waiting for a label.
struct PendingAttentionTicket {
    std::string task_id;
    std::string receipt_id;
    std::vector<std::string> hashes;  // of the unlabelled claims, in set order
    bool operator==(const PendingAttentionTicket&) const = default;
};

// The project of the task's phase; none when the task (or its phase) does not exist.
Result<std::optional<std::string>> task_project_id(db::Connection& connection, std::string_view task_id);

// None when the task has no receipt, or its newest one has no finished check.
Result<std::optional<JudgedReceipt>> latest_receipt_with_check(db::Connection& connection, std::string_view task_id);

// The claims of `receipt` judged by `check`. Fails on an unknown task or unreadable sections.
Result<AttentionClaimSet> build_attention_claims(db::Connection& connection, std::string_view task_id,
                                                 const db::queries::TicketReceipt& receipt, const db::queries::ZerkCheck& check);

// The set of the task's newest judged receipt; an empty set (with the task's project, or "") when
// there is none.
Result<AttentionClaimSet> task_attention_claim_set(db::Connection& connection, std::string_view task_id);

Result<std::optional<TaskAttentionClaims>> task_attention_claims(db::Connection& connection, std::string_view task_id);

// All zero when `check` is absent, not finished or flags nothing.
Result<AttentionClaimCounts> attention_claim_counts(db::Connection& connection,
                                                    const db::queries::TicketReceipt& receipt,
                                                    const std::optional<db::queries::ZerkCheck>& check);

// Tickets of the project in review or done whose newest receipt has unlabelled claims, oldest
// receipt first.
Result<std::vector<PendingAttentionTicket>> pending_attention_tickets(db::Connection& connection,
                                                                      std::string_view project_id);

}  // namespace kestrune::services::receipt
