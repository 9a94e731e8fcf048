// The policy digest of a project's current policy week: what the developer may want to look at
// without having been interrupted, at most kDigestItemLimit items, in this order:
//   - the week's ledger entries on the digest rung, newest decision first, with their reason;
//   - a fixed one-in-twenty sample (by the receipt id's FNV-1a hash) of the week's annotate
//     entries whose receipt has no verdict at all, as spot checks ("attention"), interleaved with
//     the digest-rung entries in decision order;
//   - the week's receipts whose facts report the same content committed under another ticket and
//     that still propose a waiting move (newest build per ticket only);
//   - tickets whose agent declared a risky delta this week (newest trigger per ticket).
// Each source stops reading once the list is full. Nothing is stored; the only write is the
// bucket refill of `digest_for`.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "services/policy/bucket.hpp"
#include "services/policy/pending_move.hpp"

namespace kestrune::db {
class Connection;
class DbMutex;
}  // namespace kestrune::db

namespace kestrune::services::policy {

inline constexpr std::size_t kDigestItemLimit = 50;
// One annotate receipt in this many (by hash) is offered as a spot check.
inline constexpr std::uint64_t kAttentionSampleEvery = 20;

struct DigestItem {
    std::string receipt_id;
    std::string task_id;
    std::string task_name;
    std::string rung;  // the ledger entry's rung text, "none" without an entry
    double posterior = 0.0;
    std::string decided_at;  // when the item's event happened
    std::string reason;
    std::optional<std::string> detail;  // the sanction a risk_sanctioned item cites
    bool was_this_drift = false;        // true exactly for "attention" items
    bool latest = false;                // the receipt is its ticket's latest
    std::vector<ProposedMove> moves;    // same_work_elsewhere items only
    bool operator==(const DigestItem&) const = default;
};

struct PolicyDigest {
    std::string week_start;
    std::vector<DigestItem> items;
    BucketState interrupts;
};

// The items of the policy week holding `now` (RFC 3339). A receipt of a ledger entry that no
// longer exists is skipped; a ticket of an item from the ledger or same-content sources that no
// longer exists fails the whole digest (NotFound "task not found: <id>"), as does any read
// failure. Runs on the connection the caller holds under the lock.
Result<std::vector<DigestItem>> build_digest_items(db::Connection& connection, std::string_view project_id,
                                                   std::string_view now);

// The digest of a project as of `now`, under one hold of the main database lock labelled
// "policy_digest::digest_for": NotFound "project not found: <id>" for an unknown project.
Result<PolicyDigest> digest_for(const std::shared_ptr<db::DbMutex>& db, std::string_view project_id,
                                std::string_view now);

}  // namespace kestrune::services::policy
