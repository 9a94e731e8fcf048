/*
 * Looks back through a ticket's versions, newest first, for one with a verdict and copies that
 * verdict to the new version if the judged content is equal. Stored column texts are compared as
 * they are, while facts and sources are first reduced to the parts that count. Nothing is written
 * until all tests have passed.
 */
#include "services/receipt/persist_verdict_carry.hpp"

#include <nlohmann/json.hpp>

#include "db/queries/receipt_verdicts.hpp"
#include "services/policy/risk_facts.hpp"
#include "services/receipt/rules_scan.hpp"
#include "util/json/reader.hpp"

namespace kestrune::services::receipt {

namespace {

// The tests in their fixed order; the first that fails keeps the verdict where it is.
bool same_judged_content(const TicketReceipt& earlier, const TicketReceipt& stored, std::string_view verdict_at) {
    if (earlier.judge != stored.judge) return false;
    if (earlier.proposal != stored.proposal) return false;
    if (earlier.touched_json != stored.touched_json) return false;
    if (earlier.explained_json != stored.explained_json) return false;
    if (earlier.unexplained_json != stored.unexplained_json) return false;
    // Both sides are reduced the same way, so a same-content fact present in only one version does
    // not block the carry.
    if (facts_without_same_content(earlier.facts_json) != facts_without_same_content(stored.facts_json)) return false;
    if (earlier.detector_json != stored.detector_json) return false;
    const auto earlier_sources = comparable_sources(earlier.sources_json);
    // Unreadable earlier sources must stop here, because sources_match would accept two unreadable
    // texts as equal.
    if (!earlier_sources || !sources_match(stored.sources_json, earlier_sources)) return false;
    return !policy::risk_fact_after(earlier.facts_json, verdict_at);
}

}  // namespace

std::optional<nlohmann::json> comparable_sources(std::string_view sources_json) {
    auto parsed = util::json::parse(sources_json);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    // A count of 3 claims against 5 still matches, but 4 touches against 5 does not.
    parsed->erase("claims");
    return std::move(*parsed);
}

bool sources_match(std::string_view sources_json, const std::optional<nlohmann::json>& earlier) {
    const auto mine = comparable_sources(sources_json);
    if (!mine || !earlier) return !mine && !earlier;
    return *mine == *earlier;
}

Result<bool> carry_forward_verdict(db::Connection& connection, const TicketReceipt& stored) {
    auto receipts = db::queries::query_receipts(connection, db::queries::ReceiptOrder::TaskNewestFirst, stored.task_id);
    if (!receipts) return fail(receipts.error());
    for (const auto& earlier : *receipts) {
        // The new version is already in the list and must not be its own source.
        if (earlier.id == stored.id) continue;
        auto verdict = db::queries::latest_verdict_for_receipt(connection, earlier.id);
        if (!verdict) return fail(verdict.error());
        // Unjudged versions are passed over, so the search can reach further back.
        if (!*verdict) continue;
        // The newest judged version decides, carried or not.
        if (!same_judged_content(earlier, stored, (*verdict)->created_at)) return false;
        // Hands on the original verdict time, so a later carry still tests risk facts against the
        // moment of judging.
        auto carried = db::queries::insert_carried_verdict(connection, stored.id, (*verdict)->verdict, earlier.id,
                                                           (*verdict)->created_at);
        if (!carried) return fail(carried.error());
        return true;
    }
    return false;
}

}  // namespace kestrune::services::receipt
