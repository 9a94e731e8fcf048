/*
 * Moves a file's rows between tickets and notes it on a receipt. move_file_rows turns a move into
 * row filters; reattribute_file_evidence calls it once per path, collects a fact for each path
 * that moved rows, and hands them all to append_receipt_facts for a single write. The receipt is
 * read once at the start, and its id goes into each recorded move.
 */
#include "services/policy/reattribute.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "db/queries/pending_moves.hpp"
#include "db/queries/reattribution.hpp"
#include "db/queries/receipts.hpp"
#include "services/receipt/rules_scan.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"
#include "util/time.hpp"

namespace kestrune::services::policy {

namespace {

namespace queries = db::queries;

// The stored facts, or an empty list for text that is no JSON array: a damaged column must not
// keep the user's move from being recorded.
nlohmann::json stored_facts(std::string_view facts_json) {
    // When a member name repeats, the last value counts: {"fact":"a","fact":"b"} reads as b.
    util::json::ReadOptions options;
    options.last_duplicate_wins = true;
    auto parsed = util::json::parse(facts_json, options);
    if (!parsed || !parsed->is_array()) return nlohmann::json::array();
    return std::move(*parsed);
}

// Must build the same shape as the stored facts, because append_receipt_facts finds duplicates by
// comparing whole objects.
nlohmann::json fact_object(const MovedFact& fact) {
    nlohmann::json object = nlohmann::json::object();
    object["evidence"] = fact.evidence;
    object["fact"] = fact.fact;
    return object;
}

}  // namespace

MovedFact reattributed_fact(std::string_view path, std::string_view to_task_id) {
    return MovedFact{std::string(receipt::kReattributedFact), {std::string(path), std::string(to_task_id)}};
}

Result<std::uint64_t> move_file_rows(db::Connection& connection, const queries::PendingMove& move) {
    const bool same_blob = move.source == queries::PendingMoveSource::SameBlob;
    // A same-content proposal stands for one content version; without its id it names none.
    if (same_blob && !move.blob_oid) return std::uint64_t{0};
    queries::FileRowsMove rows;
    rows.project_id = move.project_id;
    rows.from_task_id = move.from_task_id;
    rows.to_task_id = move.to_task_id;
    rows.path = move.path;
    // The session and content filters are optional and narrow the move when set. Only a
    // same-content move sets the content filter; a move from another source leaves it unset even
    // if it carries an id.
    if (move.session_id) rows.session_id = *move.session_id;
    if (same_blob) rows.blob_oid = *move.blob_oid;
    auto events = queries::move_change_events(connection, rows);
    if (!events) return fail(events.error());
    auto ledger = queries::move_write_ledger_rows(connection, rows);
    if (!ledger) return fail(ledger.error());
    // Counts rows, not files: 3 change events and 2 ledger rows of one path give 5.
    return static_cast<std::uint64_t>(*events + *ledger);
}

Result<std::uint64_t> append_receipt_facts(db::Connection& connection, const queries::TicketReceipt& receipt,
                                           const std::vector<MovedFact>& facts) {
    nlohmann::json list = stored_facts(receipt.facts_json);
    std::uint64_t appended = 0;
    for (const MovedFact& fact : facts) {
        nlohmann::json object = fact_object(fact);
        if (std::find(list.begin(), list.end(), object) != list.end()) continue;
        list.push_back(std::move(object));
        ++appended;
    }
    if (appended == 0) return appended;
    // The whole array replaces the stored one and is built from the caller's copy of the receipt,
    // so that copy must be as new as the row.
    auto changed = queries::update_receipt_facts_sections(connection, receipt.id, util::json::write(list),
                                                          receipt.sections_json);
    if (!changed) return fail(changed.error());
    if (!*changed) return fail(AppError::other("ticket receipt not found: " + receipt.id));
    return appended;
}

Result<std::uint64_t> reattribute_file_evidence(db::Connection& connection, std::string_view project_id,
                                                std::string_view from_task_id, std::string_view to_task_id,
                                                const std::vector<std::string>& paths) {
    auto latest = queries::latest_receipt_for_task(connection, from_task_id);
    if (!latest) return fail(latest.error());
    if (!*latest) return std::uint64_t{0};
    const queries::TicketReceipt& receipt = **latest;
    // One time for the whole call, so its recorded moves and dismissals are all given the same
    // stamp.
    const std::string now = util::time::now_rfc3339_millis();
    std::vector<MovedFact> kept;
    std::uint64_t total = 0;
    for (const std::string& path : paths) {
        auto recorded = queries::record_user_move(connection, project_id, receipt.id, path, from_task_id, to_task_id, now);
        if (!recorded) return fail(recorded.error());
        auto moved = move_file_rows(connection, *recorded);
        if (!moved) return fail(moved.error());
        // The user move stays recorded although nothing moved, but other proposals of the path are
        // left alone and no fact is kept. For paths a with 4 rows and b with none, both moves are
        // recorded, one fact is kept and the total is 4.
        if (*moved == 0) continue;
        auto dismissed = queries::dismiss_other_moves_of_path(connection, project_id, from_task_id, to_task_id, path, now);
        if (!dismissed) return fail(dismissed.error());
        kept.push_back(reattributed_fact(path, to_task_id));
        total += *moved;
    }
    auto appended = append_receipt_facts(connection, receipt, kept);
    if (!appended) return fail(appended.error());
    return total;
}

Result<std::uint64_t> count_agent_changes_of_path(db::Connection& connection, std::string_view project_id,
                                                  std::string_view task_id, const std::vector<std::string>& paths) {
    // Same guard as in reattribute_file_evidence, so a ticket that function would move nothing
    // from counts as 0 here too.
    auto latest = queries::latest_receipt_for_task(connection, task_id);
    if (!latest) return fail(latest.error());
    if (!*latest) return std::uint64_t{0};
    std::uint64_t total = 0;
    for (const std::string& path : paths) {
        auto count = queries::count_agent_changes(connection, project_id, task_id, path);
        if (!count) return fail(count.error());
        total += *count;
    }
    return total;
}

}  // namespace kestrune::services::policy
