/*
 * Decides when a ticket's claims sheet should repeat a claim that was already answered, and which
 * claim that is. Both entry points load the ticket's claim set, read the project's labels since
 * the last calibration reset, measure runs of fast equal answers, and pick from the answered
 * claims those the labels up to the end of the run do not name. The sheet looks only at a run at
 * the head of the labels, while the check of an incoming answer searches the whole window. Labels
 * must be ordered newest first, since positions in the list stand for age.
 */
#include "services/receipt/attention_check.hpp"

#include <algorithm>

#include "db/queries/claim_labels.hpp"
#include "db/queries/policy_calibration.hpp"

namespace kestrune::services::receipt {

namespace {

namespace q = db::queries;

// A row that can stand in a reflex streak begun by a row labelled `label`.
bool fast_plain_label(const q::ClaimLabelRow& row, std::string_view label) {
    // A row without a tap time ends a streak, as does an attention answer. The limit is inclusive:
    // 1999 ms counts as fast, 2000 ms does not.
    return row.ms_to_tap && *row.ms_to_tap <= kFastTapAtMostMs && !is_attention_key(row.claim_hash) &&
           row.label == label;
}

// Matches a plain key by equality and an attention key by the hash after its prefix. The colon
// test keeps hash "ab" from matching "attention:ab12:5", where the character after "ab" is "1".
bool names_claim(const q::ClaimLabelRow& row, const std::string& hash) {
    if (row.claim_hash == hash) return true;
    std::string_view key = row.claim_hash;
    if (!key.starts_with(q::kAttentionKeyPrefix)) return false;
    key.remove_prefix(q::kAttentionKeyPrefix.size());
    // The strict size comparison also keeps the index of the colon inside the key.
    return key.size() > hash.size() && key.starts_with(hash) && key[hash.size()] == ':';
}

}  // namespace

bool is_attention_key(std::string_view claim_hash) { return claim_hash.starts_with(q::kAttentionKeyPrefix); }

std::size_t streak_length(const std::vector<q::ClaimLabelRow>& labels, std::size_t start) {
    if (start >= labels.size()) return 0;
    const std::string& label = labels[start].label;
    // Counting begins at the start row itself, so a slow or attention row there gives 0 and not 1.
    std::size_t end = start;
    while (end < labels.size() && fast_plain_label(labels[end], label)) ++end;
    return end - start;
}

std::vector<ClaimEntry> attention_check_candidates(const std::vector<q::ClaimLabelRow>& labels, std::size_t last,
                                                   const std::vector<ClaimEntry>& claims) {
    // `last` is inclusive, hence the one added; the minimum keeps the scan inside the list.
    const std::size_t end = std::min(last + 1, labels.size());
    std::vector<ClaimEntry> candidates;
    for (const auto& claim : claims) {
        bool named = false;
        for (std::size_t i = 0; i < end && !named; ++i) named = names_claim(labels[i], claim.hash);
        if (named) continue;
        ClaimEntry candidate = claim;
        candidate.attention = true;
        candidates.push_back(std::move(candidate));
    }
    return candidates;
}

Result<std::vector<q::ClaimLabelRow>> labels_since_calibration_reset(db::Connection& connection,
                                                                     std::string_view project_id,
                                                                     std::uint32_t limit) {
    auto reset_at = q::calibration_reset_at(connection, project_id);
    if (!reset_at) return std::unexpected(std::move(reset_at.error()));
    // Stays empty when the calibration was never reset.
    std::optional<std::string_view> after;
    if (*reset_at) after = **reset_at;
    return q::recent_claim_labels(connection, project_id, after, limit);
}

Result<TaskClaimsView> task_claims_view(db::Connection& connection, std::string_view task_id) {
    auto set = task_attention_claim_set(connection, task_id);
    if (!set) return std::unexpected(std::move(set.error()));
    TaskClaimsView view;
    view.posterior = set->posterior;
    view.claims = std::move(set->unlabelled);
    view.receipt_id = std::move(set->receipt_id);
    // Without a project there are no labels to read, so the sheet holds the unlabelled claims and
    // no check is due.
    if (set->project_id.empty()) return view;

    auto labels = labels_since_calibration_reset(connection, set->project_id, kAttentionLabelWindow);
    if (!labels) return std::unexpected(std::move(labels.error()));
    const std::size_t streak = streak_length(*labels, 0);
    if (streak < kStreakAtLeast) return view;

    view.due = true;
    // A streak of 3 covers rows 0 to 2, so the last index passed is 2.
    auto candidates = attention_check_candidates(*labels, streak - 1, set->labelled);
    if (candidates.empty()) {
        view.not_shown_reason = std::string(kNoCandidate);
        return view;
    }
    // The first of the smallest hashes: stable under re-reads of the same labels.
    auto chosen = std::min_element(candidates.begin(), candidates.end(),
                                   [](const ClaimEntry& a, const ClaimEntry& b) { return a.hash < b.hash; });
    // An attention claim is not shown alone: with no unlabelled claim to mix it into, the check
    // stays due and only the reason is recorded. A missing candidate is tested earlier and so wins
    // when both hold.
    if (view.claims.empty()) {
        view.not_shown_reason = std::string(kNoPlainClaim);
        return view;
    }
    view.claims.push_back(std::move(*chosen));
    view.shown = true;
    return view;
}

Result<AttentionClaims> attention_claims_for_label(db::Connection& connection, std::string_view task_id) {
    auto set = task_attention_claim_set(connection, task_id);
    if (!set) return std::unexpected(std::move(set.error()));
    AttentionClaims result;
    result.posterior = set->posterior;
    result.receipt_id = std::move(set->receipt_id);
    if (set->project_id.empty()) return result;

    auto labels = labels_since_calibration_reset(connection, set->project_id, kAttentionLabelWindow);
    if (!labels) return std::unexpected(std::move(labels.error()));
    // For example, two fast "yes" rows, a slow one and three fast "no" rows give streaks of 2 at
    // row 0, 0 at row 2 and 3 at row 3; the last one counts, and rows 0 to 5 are then searched for
    // named claims.
    for (std::size_t start = 0; start < labels->size();) {
        const std::size_t streak = streak_length(*labels, start);
        if (streak >= kStreakAtLeast) {
            result.claims = attention_check_candidates(*labels, start + streak - 1, set->labelled);
            return result;
        }
        // A streak of 0 must still advance by one row or the loop would not end. Jumping over a
        // short streak loses nothing, as a run starting inside it would be shorter still.
        start += std::max<std::size_t>(streak, 1);
    }
    return result;
}

}  // namespace kestrune::services::receipt
