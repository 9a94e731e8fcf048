/*
 * Builds the two candidate lists for a claim by narrowing in steps. The claim's hash gives a set
 * of flagged paths, that set is intersected with the newest receipt of the project's other tickets
 * to give siblings, and a separate name search gives matches, from which the siblings are then
 * taken out. Errors pass straight up through each step, so a caller gets a complete answer or a
 * failure, never a partial list.
 */
#include "services/receipt/belongs_candidates.hpp"

#include <algorithm>

#include "db/connection.hpp"
#include "db/queries/pending_moves.hpp"
#include "db/queries/receipts.hpp"
#include "db/queries/task_name_search.hpp"
#include "db/queries/tasks.hpp"
#include "services/receipt/attention_check.hpp"
#include "services/receipt/claims_attention.hpp"
#include "services/receipt/path_rules.hpp"
#include "services/receipt/sections.hpp"
#include "util/text.hpp"

namespace kestrune::services::receipt {

namespace {

namespace queries = db::queries;

// The first `max_chars` characters, without a mark where the text was cut.
std::string_view first_chars(std::string_view text, std::size_t max_chars) {
    // `at` counts bytes while the loop counts characters, so the cut falls between characters and
    // not inside one. With a limit of 2, a text of a 1-byte, a 2-byte and a 1-byte character ends
    // with `at` at 3. The result is a view into `text` and lives no longer than it.
    std::size_t at = 0;
    for (std::size_t count = 0; count < max_chars && at < text.size(); ++count) {
        at += util::text::decode_at(text, at).length;
    }
    return text.substr(0, at);
}

// Tickets a same-content proposal of one of the claim's files would move them to.
Result<std::set<std::string>> same_blob_targets(db::Connection& connection, std::string_view project_id,
                                                std::string_view task_id, const std::set<std::string>& claim_paths) {
    auto waiting = queries::pending_moves_by_status(connection, project_id, queries::PendingMoveStatus::Pending);
    if (!waiting) return fail(waiting.error());
    std::set<std::string> targets;
    for (const queries::PendingMove& move : *waiting) {
        // All three conditions must hold: a move found another way, or one leaving another ticket,
        // says nothing about this claim. Several files proposed for the same ticket leave one
        // entry in the set.
        if (move.source == queries::PendingMoveSource::SameBlob && move.from_task_id == task_id &&
            claim_paths.contains(move.path)) {
            targets.insert(move.to_task_id);
        }
    }
    return targets;
}

// The flagged files of the task's claim `hash`, slashed, as a set; empty when no claim has it.
Result<std::set<std::string>> claim_paths_of(db::Connection& connection, std::string_view task_id,
                                             const std::optional<std::string>& hash) {
    std::set<std::string> paths;
    // Without a hash the claims are not read, and the empty set also keeps `sibling_candidates`
    // from reading.
    if (!hash) return paths;
    auto view = task_claims_view(connection, task_id);
    if (!view) return fail(view.error());
    const auto claim = std::find_if(view->claims.begin(), view->claims.end(),
                                    [&](const ClaimEntry& entry) { return entry.hash == *hash; });
    if (claim == view->claims.end()) return paths;
    for (const FlaggedPath& flagged : claim->flagged) paths.insert(flagged.path);
    return paths;
}

}  // namespace

std::string candidate_search_text(const std::optional<std::string>& q) {
    // Trimming comes before the cut, so leading blanks do not use up the limit: three blanks and
    // 100 letters keep all 100 letters.
    if (!q) return {};
    return std::string(first_chars(util::text::trim_unicode(*q), kSearchTextMaxChars));
}

Result<std::vector<BelongsCandidate>> sibling_candidates(db::Connection& connection, std::string_view project_id,
                                                         std::string_view task_id,
                                                         const std::set<std::string>& claim_paths) {
    std::vector<BelongsCandidate> siblings;
    if (claim_paths.empty()) return siblings;
    auto moved_to = same_blob_targets(connection, project_id, task_id, claim_paths);
    if (!moved_to) return fail(moved_to.error());
    // The newest receipt of every task, newest first: ties of the sort below keep this order.
    auto receipts = queries::query_receipts(connection, queries::ReceiptOrder::ProjectLatestPerTask, project_id);
    if (!receipts) return fail(receipts.error());
    const std::string project(project_id);
    for (const queries::TicketReceipt& receipt : *receipts) {
        if (receipt.task_id == task_id) continue;
        // Parsed before the overlap is known, so a receipt that shares no path can still fail the
        // list. The ticket's own receipt is skipped before this step.
        auto sections = parse_sections(receipt.sections_json);
        if (!sections) return fail(sections.error());
        // `set_intersection` needs both ranges sorted the same way, which two `std::set`s of
        // strings give. Claim paths a.cpp and b.cpp against receipt paths b.cpp and c.cpp leave
        // b.cpp.
        std::set<std::string> receipt_paths;
        for (const std::string& path : sections->this_ticket) receipt_paths.insert(slash_path(path));
        std::vector<std::string> shared;
        std::set_intersection(claim_paths.begin(), claim_paths.end(), receipt_paths.begin(), receipt_paths.end(),
                              std::back_inserter(shared));
        // Checked before the task lookup, so that query runs only for receipts that overlap the
        // claim.
        if (shared.empty()) continue;
        auto task = queries::find_task_in_project(connection, project, receipt.task_id);
        if (!task) return fail(task.error());
        // A receipt whose task is not found in the project is passed over and is not an error.
        if (!*task) continue;
        // The flag only marks a ticket that already shares a path; a proposal alone does not make
        // its target a sibling.
        const bool same_blob = moved_to->contains((*task)->id);
        siblings.push_back(BelongsCandidate{(*task)->id, (*task)->name, (*task)->status, std::move(shared), same_blob});
    }
    // The sort must be stable, or tickets equal in count and name would lose their newest-first
    // order. Names compare by `std::string` order, so "Beta" comes before "alpha".
    std::stable_sort(siblings.begin(), siblings.end(), [](const BelongsCandidate& a, const BelongsCandidate& b) {
        if (a.shared_paths.size() != b.shared_paths.size()) return a.shared_paths.size() > b.shared_paths.size();
        return a.name < b.name;
    });
    // Cut after the sort, so that the tickets with the most shared paths stay; cutting earlier
    // would keep the newest instead.
    if (siblings.size() > kSiblingsShown) siblings.resize(kSiblingsShown);
    return siblings;
}

Result<std::vector<BelongsCandidate>> matching_tasks(db::Connection& connection, std::string_view project_id,
                                                     std::string_view task_id, std::string_view search_text) {
    std::vector<BelongsCandidate> matches;
    if (search_text.empty()) return matches;
    auto found = queries::tasks_with_name_containing(connection, project_id, task_id, search_text, kNameMatchRows);
    if (!found) return fail(found.error());
    for (queries::TaskNameMatch& task : *found) {
        matches.push_back(BelongsCandidate{std::move(task.id), std::move(task.name), std::move(task.status), {}, false});
    }
    return matches;
}

Result<std::optional<BelongsCandidates>> belongs_candidates(db::Connection& connection, std::string_view task_id,
                                                            const std::optional<std::string>& hash,
                                                            const std::optional<std::string>& q) {
    auto project = task_project_id(connection, task_id);
    if (!project) return fail(project.error());
    // An empty optional inside a successful result tells the caller that the task is unknown,
    // apart from a failed read.
    if (!*project) return std::optional<BelongsCandidates>{};
    auto claim_paths = claim_paths_of(connection, task_id, hash);
    if (!claim_paths) return fail(claim_paths.error());
    BelongsCandidates candidates;
    auto siblings = sibling_candidates(connection, **project, task_id, *claim_paths);
    if (!siblings) return fail(siblings.error());
    candidates.siblings = std::move(*siblings);
    auto matches = matching_tasks(connection, **project, task_id, candidate_search_text(q));
    if (!matches) return fail(matches.error());
    // The name search stops at its row limit before siblings leave, so fewer may remain.
    std::set<std::string> sibling_ids;
    // Holds only the siblings left after their own cut, so a ticket dropped there can still appear
    // among the matches. If 3 of 8 found names are siblings, 5 matches remain.
    for (const BelongsCandidate& sibling : candidates.siblings) sibling_ids.insert(sibling.task_id);
    for (BelongsCandidate& match : *matches) {
        if (!sibling_ids.contains(match.task_id)) candidates.matches.push_back(std::move(match));
    }
    return std::optional<BelongsCandidates>{std::move(candidates)};
}

}  // namespace kestrune::services::receipt
