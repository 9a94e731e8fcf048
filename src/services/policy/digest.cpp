/*
 * Gathers a project's weekly digest from three sources that append to one shared vector: ledger
 * entries, receipts whose content was committed under another ticket, and declared risky deltas.
 * The vector's size is the state they share: each source may fill only what the earlier ones left
 * of kDigestItemLimit, so the call order decides which items survive a busy week. An error from a
 * checked query travels up and replaces the whole list, so callers never see a partial digest. The
 * public entry point holds the database lock around the build and the read of the interrupt
 * bucket.
 */
#include "services/policy/digest.hpp"

#include <set>

#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/queries/hook_triggers.hpp"
#include "db/queries/policy_ledger.hpp"
#include "db/queries/policy_ledger_justification.hpp"
#include "db/queries/projects.hpp"
#include "db/queries/receipt_same_content.hpp"
#include "db/queries/receipt_verdicts.hpp"
#include "db/queries/receipts.hpp"
#include "db/queries/tasks.hpp"
#include "db/rows/row_steps.hpp"
#include "services/policy/evaluate_risk.hpp"
#include "util/fnv1a.hpp"

namespace kestrune::services::policy {

namespace {

namespace queries = db::queries;

constexpr std::string_view kNoEntryRung = "none";
// add_ledger_items compares the reason with this text to set was_this_drift, so the flag follows
// the reason and not the rung.
constexpr std::string_view kAttention = "attention";
constexpr std::string_view kSameWork = "same_work_elsewhere";
constexpr std::string_view kDeclaredDelta = "declared_risky_delta";
constexpr std::string_view kPlainDigest = "digest";

// The part of a ledger entry that an item shows. The two sources that start from a receipt or a
// trigger use it, because there the entry may be missing; the posterior 0.0 then means "not
// decided", not a computed value.
struct EntryView {
    std::string rung;
    double posterior = 0.0;
};

EntryView entry_view(const std::optional<queries::LedgerEntry>& entry) {
    if (!entry) return EntryView{std::string(kNoEntryRung), 0.0};
    return EntryView{std::string(queries::rung_text(entry->rung)), entry->posterior};
}

// Whether `time` lies in the policy week starting at `week`; false for text that is not RFC 3339.
bool in_week(std::string_view time, const std::string& week) {
    // Two times share a week when their week starts are equal as text. A time that cannot be read
    // only drops its own row; it does not fail the digest.
    auto start = queries::week_start_of(time);
    return start && *start == week;
}

Result<bool> is_latest(db::Connection& connection, const std::string& task_id, const std::string& receipt_id) {
    auto latest = queries::latest_receipt_for_task(connection, task_id);
    if (!latest) return fail(latest.error());
    // The optional is tested before it is read, so a ticket without receipts gives false.
    return *latest && (*latest)->id == receipt_id;
}

// Why a ledger entry is listed, or none when its rung keeps it out of the digest.
Result<std::optional<std::string>> entry_reason(db::Connection& connection, const queries::LedgerEntry& entry,
                                                const std::optional<queries::LedgerJustification>& justification) {
    switch (entry.rung) {
        case queries::Rung::Digest:
            // A digest entry whose record names no reason is still listed, under the plain text
            // below.
            if (justification && justification->reason) {
                return std::string(queries::justification_reason_text(*justification->reason));
            }
            return std::string(kPlainDigest);
        case queries::Rung::Annotate: {
            // The hash makes the sample stable: a receipt is in or out on every build. A hash of
            // 40 leaves 0 and is sampled, 41 leaves 1 and is not. Testing it before the verdict
            // query spares that query for the entries outside the sample.
            if (entry.receipt_id.empty() || util::fnv1a64(entry.receipt_id) % kAttentionSampleEvery != 0) {
                return std::optional<std::string>{};
            }
            // Any verdict, carried ones included, means somebody has looked.
            auto verdict = queries::latest_verdict_for_receipt(connection, entry.receipt_id);
            if (!verdict) return fail(verdict.error());
            if (*verdict) return std::optional<std::string>{};
            return std::string(kAttention);
        }
        // The other rungs succeed with none, which the caller skips; only a failed read ends the
        // digest.
        default: return std::optional<std::string>{};
    }
}

// The sanction a risk_sanctioned item cites: only while no risk action since the latest verdict
// stands unsanctioned.
Result<std::optional<std::string>> sanction_detail(db::Connection& connection, const queries::TicketReceipt& receipt) {
    // The latest verdict's creation time is the lower bound for the risk actions looked at;
    // without a verdict no bound is passed.
    auto verdict = queries::latest_verdict_for_receipt(connection, receipt.id);
    if (!verdict) return fail(verdict.error());
    std::optional<std::string> since;
    if (*verdict) since = (*verdict)->created_at;
    RiskSanctionState state = risk_sanction_state(connection, receipt, since, true);
    // The sanction is worked out afresh on every build, while the item's reason was stored with
    // the decision. An unsanctioned action found now therefore removes the detail but leaves the
    // item listed.
    if (state.unsanctioned_at || !state.sanction) return std::optional<std::string>{};
    return state.sanction;
}

Result<void> add_ledger_items(db::Connection& connection, std::string_view project_id, const std::string& week,
                              std::vector<DigestItem>& items) {
    auto entries = queries::list_week_entries(connection, project_id, week);
    if (!entries) return fail(entries.error());
    for (const queries::LedgerEntry& entry : *entries) {
        // Tested before the entry is examined, so a full list costs no further queries.
        if (items.size() >= kDigestItemLimit) break;
        // Only a digest-rung entry's record is read: most of a week's entries are annotate ones.
        std::optional<queries::LedgerJustification> justification;
        if (entry.rung == queries::Rung::Digest) justification = queries::parse_justification(entry.justification_json);
        auto reason = entry_reason(connection, entry, justification);
        if (!reason) return fail(reason.error());
        if (!*reason) continue;
        auto receipt = queries::find_receipt(connection, entry.receipt_id);
        if (!receipt) return fail(receipt.error());
        if (!*receipt) continue;
        auto latest = is_latest(connection, (*receipt)->task_id, (*receipt)->id);
        if (!latest) return fail(latest.error());
        std::optional<std::string> detail;
        // The record is only parsed for the digest rung, so a sampled annotate entry never gets a
        // detail.
        if (justification && justification->reason == queries::JustificationReason::RiskSanctioned) {
            auto sanction = sanction_detail(connection, **receipt);
            if (!sanction) return fail(sanction.error());
            detail = std::move(*sanction);
        }
        auto task = queries::get_task_row(connection, (*receipt)->task_id);
        if (!task) return fail(task.error());
        // Must be read before the push below, which moves the reason text away.
        const bool attention = **reason == kAttention;
        items.push_back(DigestItem{entry.receipt_id, (*receipt)->task_id, task->name, std::string(queries::rung_text(entry.rung)),
                                   entry.posterior, entry.decided_at, std::move(**reason), std::move(detail), attention,
                                   *latest, {}});
    }
    return {};
}

Result<void> add_same_content_items(db::Connection& connection, std::string_view project_id, const std::string& week,
                                    std::vector<DigestItem>& items) {
    // The inner min keeps the unsigned subtraction from wrapping: 48 items leave a quota of 2, and
    // 50 or more leave 0.
    const std::size_t quota = kDigestItemLimit - std::min(items.size(), kDigestItemLimit);
    if (quota == 0) return {};  // the scan sorts every matching receipt before its first row
    std::size_t added = 0;
    std::set<std::string> seen_tickets;
    // The callback returns true to go on to the next row and false to end the scan; an error is
    // handed back as the result of the visit.
    return queries::visit_same_content_receipts(connection, project_id,
        [&](queries::SameContentReceipt&& row) -> Result<bool> {
            if (added >= quota) return false;
            // The week is tested before the ticket is marked as seen, so a receipt from another
            // week cannot use up its ticket's one place.
            if (!in_week(row.built_at, week)) return true;
            // Only the ticket's newest same-content receipt of the week speaks for it.
            if (!seen_tickets.insert(row.task_id).second) return true;
            // The ticket is already marked here. If its newest receipt of the week has no waiting
            // move, its older receipts are not tried in its place.
            auto moves = receipt_pending_moves(connection, project_id, row.task_id, row.facts_json);
            if (!moves) return fail(moves.error());
            if (moves->empty()) return true;
            auto entry = queries::get_ledger_entry(connection, row.id);
            if (!entry) return fail(entry.error());
            auto task = queries::get_task_row(connection, row.task_id);
            if (!task) return fail(task.error());
            auto latest = is_latest(connection, row.task_id, row.id);
            if (!latest) return fail(latest.error());
            EntryView view = entry_view(*entry);
            // The build time stands in for a decision time, since the receipt may never have been
            // decided.
            items.push_back(DigestItem{row.id, row.task_id, task->name, std::move(view.rung), view.posterior,
                                       row.built_at, std::string(kSameWork), std::nullopt, false, *latest,
                                       std::move(*moves)});
            ++added;
            // Ends the scan right after the item that fills the quota, without fetching one more
            // row.
            return added < quota;
        });
}

Result<void> add_declared_delta_items(db::Connection& connection, std::string_view project_id,
                                      const std::string& week, std::vector<DigestItem>& items) {
    const std::size_t quota = kDigestItemLimit - std::min(items.size(), kDigestItemLimit);
    if (quota == 0) return {};
    auto triggers = queries::recent_declared_risky_deltas(connection, project_id);
    if (!triggers) return fail(triggers.error());
    const std::string project(project_id);
    std::size_t added = 0;
    std::set<std::string> seen_tickets;  // apart from the same-content source's
    for (const db::rows::HookTrigger& trigger : *triggers) {
        if (added >= quota) break;
        // As above, a trigger is dropped for its week before it can mark its ticket.
        if (!trigger.task_id_at_call || !in_week(trigger.ts, week)) continue;
        const std::string& ticket = *trigger.task_id_at_call;
        if (!seen_tickets.insert(ticket).second) continue;
        // The trigger names a ticket, not a receipt, so the item points at whatever receipt the
        // ticket shows now.
        auto receipt = queries::latest_receipt_for_task(connection, ticket);
        if (!receipt) return fail(receipt.error());
        if (!*receipt) continue;
        // The lookup is bound to the project, and a ticket it does not find is skipped. The other
        // two sources use get_task_row, where a missing ticket is an error.
        auto task = queries::find_task_in_project(connection, project, ticket);
        if (!task) return fail(task.error());
        if (!*task) continue;
        auto entry = queries::get_ledger_entry(connection, (*receipt)->id);
        if (!entry) return fail(entry.error());
        EntryView view = entry_view(*entry);
        // The `true` for latest needs no query, because the receipt came from
        // latest_receipt_for_task. The time shown is the trigger's.
        items.push_back(DigestItem{(*receipt)->id, ticket, (*task)->name, std::move(view.rung), view.posterior,
                                   trigger.ts, std::string(kDeclaredDelta), std::nullopt, false, true, {}});
        ++added;
    }
    return {};
}

}  // namespace

Result<std::vector<DigestItem>> build_digest_items(db::Connection& connection, std::string_view project_id,
                                                   std::string_view now) {
    // Worked out once and passed to all three sources, so they agree on the week; an unreadable
    // `now` fails before any query.
    auto week = queries::week_start_of(now);
    if (!week) return fail(week.error());
    std::vector<DigestItem> items;
    if (auto done = add_ledger_items(connection, project_id, *week, items); !done) return fail(done.error());
    if (auto done = add_same_content_items(connection, project_id, *week, items); !done) return fail(done.error());
    if (auto done = add_declared_delta_items(connection, project_id, *week, items); !done) return fail(done.error());
    return items;
}

Result<PolicyDigest> digest_for(const std::shared_ptr<db::DbMutex>& db, std::string_view project_id,
                                std::string_view now) {
    // The guard lives until the function returns, so the project check, the items and the bucket
    // are read under the same hold.
    auto held = db::lock_db(db, "policy_digest::digest_for");
    if (!held) return fail(held.error());
    db::Connection& connection = **held;
    // Only the project's existence matters and the row is dropped. Checking it first means an
    // unknown project returns before the bucket is touched.
    if (auto project = queries::get_project_row(connection, std::string(project_id)); !project) {
        return fail(project.error());
    }
    auto items = build_digest_items(connection, project_id, now);
    if (!items) return fail(items.error());
    // Runs after the items because it may write the refill: a digest that failed to build leaves
    // the bucket as it was.
    auto interrupts = bucket_state(connection, project_id, now);
    if (!interrupts) return fail(interrupts.error());
    // Comes from the same `now` as the items, so the reported week is the one they were filtered
    // by.
    auto week = queries::week_start_of(now);
    if (!week) return fail(week.error());
    return PolicyDigest{std::move(*week), std::move(*items), std::move(*interrupts)};
}

}  // namespace kestrune::services::policy
