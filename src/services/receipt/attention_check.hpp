// The claims sheet of a ticket and its attention check.
//
// When the newest labels of the project (since the calibration was last reset) begin with a
// reflex streak — at least three consecutive plain labels, each tapped within 1999 ms and equal
// to the first — an attention check is due: one claim of the ticket that the developer already
// answered, and that the streak does not name, is mixed into the sheet again so the new answer
// can be compared with the old one.
//
// Reads only, on the caller's main connection under the labelled lock; the first failing read's
// error is returned unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "services/receipt/claims_attention.hpp"

namespace kestrune::db {
class Connection;
}
namespace kestrune::db::queries {
struct ClaimLabelRow;
}

namespace kestrune::services::receipt {

inline constexpr std::uint32_t kAttentionLabelWindow = 500;
inline constexpr std::size_t kStreakAtLeast = 3;
inline constexpr std::int64_t kFastTapAtMostMs = 1999;

// Why a due attention check was not shown.
inline constexpr std::string_view kNoCandidate = "no_candidate";
inline constexpr std::string_view kNoPlainClaim = "no_plain_claim";

// What the labelling sheet of a ticket shows.
struct TaskClaimsView {
    std::optional<double> posterior;
    std::vector<ClaimEntry> claims;  // the unlabelled claims, then the attention claim when shown
    std::optional<std::string> receipt_id;
    std::optional<std::string> not_shown_reason;  // kNoCandidate or kNoPlainClaim
    bool due = false;
    bool shown = false;
};

// The claims an attention answer may name.
struct AttentionClaims {
    std::optional<double> posterior;
    std::vector<ClaimEntry> claims;  // each with `attention` true
    std::optional<std::string> receipt_id;
};

// True when a label key was written for an attention answer ("attention:<hash>:<time>").
bool is_attention_key(std::string_view claim_hash);

// The number of rows of the reflex streak that begins at `labels[start]` (0 when none).
std::size_t streak_length(const std::vector<db::queries::ClaimLabelRow>& labels, std::size_t start);

// The claims that none of `labels[0..last]` names (by key, or by attention-key prefix), in their
// order, each marked `attention`.
std::vector<ClaimEntry> attention_check_candidates(const std::vector<db::queries::ClaimLabelRow>& labels,
                                                   std::size_t last, const std::vector<ClaimEntry>& claims);

// The project's newest labels given after the calibration's reset, newest first.
Result<std::vector<db::queries::ClaimLabelRow>> labels_since_calibration_reset(db::Connection& connection,
                                                                               std::string_view project_id,
                                                                               std::uint32_t limit);

Result<TaskClaimsView> task_claims_view(db::Connection& connection, std::string_view task_id);

// Candidates from the first counting streak anywhere in the label window, so that a claim shown
// once stays answerable after newer labels broke the streak at the head.
Result<AttentionClaims> attention_claims_for_label(db::Connection& connection, std::string_view task_id);

}  // namespace kestrune::services::receipt
