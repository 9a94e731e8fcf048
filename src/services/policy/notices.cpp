/*
 * Finds which flagged files of an alerted receipt are still news for its ticket, and formats short
 * lists of names. `claim_scope_alert` subtracts the paths already notified or labelled from the
 * flagged ones, and writes to the ledger only when something is left. That write is what keeps a
 * later call from returning the same files, so calling it is not a plain read.
 */
#include "services/policy/notices.hpp"

#include <fmt/format.h>

#include "db/queries/claim_labels.hpp"
#include "db/queries/policy_decisions.hpp"
#include "db/queries/policy_ledger.hpp"
#include "db/queries/policy_ledger_justification.hpp"
#include "db/queries/receipts.hpp"
#include "db/queries/zerk_checks.hpp"
#include "services/policy/decide.hpp"
#include "services/policy/evaluate.hpp"
#include "services/receipt/claims_flagged.hpp"

namespace kestrune::services::policy {

namespace {

constexpr std::size_t kNamesShown = 3;

}  // namespace

// Merges the `scope_notified` lists of the ticket's stored justifications, so a path named under
// an earlier receipt version still counts as known for the newest.
Result<std::set<std::string>> notified_scope_paths(db::Connection& connection, std::string_view task_id) {
    auto texts = db::queries::ticket_justification_texts(connection, task_id);
    if (!texts) return fail(texts.error());
    std::set<std::string> paths;
    for (const auto& text : *texts) {
        const auto justification = db::queries::parse_justification(text);
        paths.insert(justification.scope_notified.begin(), justification.scope_notified.end());
    }
    return paths;
}

Result<std::optional<std::vector<std::string>>> claim_scope_alert(db::Connection& connection,
                                                                  const db::queries::TicketReceipt& receipt) {
    using Files = std::optional<std::vector<std::string>>;
    auto latest = is_latest_receipt(connection, receipt);
    if (!latest) return fail(latest.error());
    if (!*latest) return Files{};
    auto entry = db::queries::get_ledger_entry(connection, receipt.id);
    if (!entry) return fail(entry.error());
    if (!*entry || (*entry)->rung != Rung::Alert) return Files{};
    auto check = db::queries::get_zerk_check(connection, receipt.id);
    if (!check) return fail(check.error());
    if (!*check) return Files{};

    const std::set<std::string> flagged = receipt::flagged_claims(**check);
    auto known = notified_scope_paths(connection, receipt.task_id);
    if (!known) return fail(known.error());
    auto labelled = db::queries::claim_label_paths_for_ticket(connection, receipt.task_id);
    if (!labelled) return fail(labelled.error());
    known->insert(labelled->begin(), labelled->end());

    std::vector<std::string> fresh;
    for (const auto& path : flagged) {
        if (!known->contains(path)) fresh.push_back(path);
    }
    // Leaves before the write, so the ledger entry stays untouched when there is nothing new to
    // tell.
    if (fresh.empty()) return Files{};

    // Records all flagged files, not just the fresh ones. With a, b and c flagged and a already
    // known, the caller gets b and c while the entry is given a, b and c.
    const auto justification =
        build_justification(db::queries::parse_justification((*entry)->justification_json),
                            ScopeNotifiedUpdate{std::vector<std::string>(flagged.begin(), flagged.end())});
    // Carries the entry's figures and times over as they were, so that only the justification
    // differs. The rung was checked to be Alert above.
    db::queries::NewLedgerEntry row;
    row.receipt_id = (*entry)->receipt_id;
    row.project_id = receipt.project_id;
    row.posterior = (*entry)->posterior;
    row.spent = (*entry)->spent;
    row.rung = Rung::Alert;
    row.decided_at = (*entry)->decided_at;
    row.week_start = (*entry)->week_start;
    row.justification_json = db::queries::write_justification(justification);
    // The files are returned only once the write succeeded; otherwise they could be announced
    // without being recorded and come up again.
    if (auto written = db::queries::insert_ledger_entry(connection, row); !written) return fail(written.error());
    return Files{std::move(fresh)};
}

std::string join_first_three(const std::vector<std::string>& names) {
    const std::size_t shown = std::min(names.size(), kNamesShown);
    std::string joined;
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) joined += ", ";
        joined += names[i];
    }
    // The subtraction cannot wrap below zero, since this branch needs more than three names. Four
    // names give "a, b, c and 1 more".
    if (names.size() > kNamesShown) return fmt::format("{} and {} more", joined, names.size() - kNamesShown);
    return joined;
}

}  // namespace kestrune::services::policy
