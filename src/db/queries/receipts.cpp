/*
 * Stores and reads versions of receipts in `ticket_receipt`. The full-row reads share one column
 * list and one positional row reader, and differ in their filter and order. An insert normalises
 * the build time, draws an id and binds the values in placeholder order. Two narrow updates later
 * change the facts with their sections, or the linked report, and leave the other columns as
 * inserted.
 */
#include "db/queries/receipts.hpp"

#include "db/connection.hpp"
#include "db/row_id.hpp"
#include "db/rows/collect.hpp"
#include "db/stored_values.hpp"

namespace kestrune::db::queries {

namespace {

// The shared column list, in the order of `TicketReceipt`.
#define KESTRUNE_RECEIPT_COLUMNS                                                                              \
    "r.id, r.task_id, r.project_id, r.trigger, r.built_at, r.judge, r.content_hash, r.touched_json, "         \
    "r.explained_json, r.unexplained_json, r.facts_json, r.detector_json, r.claims_json, r.sources_json, "    \
    "r.proposal, r.task_report_id, r.sections_json, r.late_evidence"
// A condition for the outer row `r`, so a query using it must give `ticket_receipt` that alias.
// Comparing rowids picks exactly one row per task even when times tie: if rowids 4 and 9 share the
// same `built_at`, the subquery returns 9 and row 4 is dropped.
#define KESTRUNE_NEWEST_PER_TASK                                                                               \
    "r.rowid = (SELECT l.rowid FROM ticket_receipt l WHERE l.task_id = r.task_id "                            \
    "ORDER BY l.built_at DESC, l.rowid DESC LIMIT 1)"

constexpr std::string_view kTaskNewestFirst =
    "SELECT " KESTRUNE_RECEIPT_COLUMNS " FROM ticket_receipt r WHERE r.task_id = ?1 "
    "ORDER BY r.built_at DESC, r.rowid DESC";
constexpr std::string_view kProjectOldestFirst =
    "SELECT " KESTRUNE_RECEIPT_COLUMNS " FROM ticket_receipt r WHERE r.project_id = ?1 "
    "ORDER BY r.built_at ASC, r.rowid ASC";
constexpr std::string_view kProjectLatestPerTask =
    "SELECT " KESTRUNE_RECEIPT_COLUMNS " FROM ticket_receipt r WHERE r.project_id = ?1 AND " KESTRUNE_NEWEST_PER_TASK
    " ORDER BY r.built_at DESC, r.rowid DESC";
// Uses the same order as the newest-per-task condition. The two must change together, or a task's
// latest receipt would differ between the single lookup and the project list.
constexpr std::string_view kLatestForTask =
    "SELECT " KESTRUNE_RECEIPT_COLUMNS " FROM ticket_receipt r WHERE r.task_id = ?1 "
    "ORDER BY r.built_at DESC, r.rowid DESC LIMIT 1";
constexpr std::string_view kById = "SELECT " KESTRUNE_RECEIPT_COLUMNS " FROM ticket_receipt r WHERE r.id = ?1";

#undef KESTRUNE_RECEIPT_COLUMNS
#undef KESTRUNE_NEWEST_PER_TASK

// The NULL filter runs before the limit, so a newest version without claims is passed over and an
// older one with claims answers.
constexpr std::string_view kLatestClaims =
    "SELECT claims_json FROM ticket_receipt WHERE task_id = ?1 AND claims_json IS NOT NULL "
    "ORDER BY built_at DESC, rowid DESC LIMIT 1";
// `task_report_id` is left out, so positions here differ from the read list after `proposal`:
// `?16` is `sections_json`, while the sixteenth column read is `task_report_id`.
constexpr std::string_view kInsert =
    "INSERT INTO ticket_receipt (id, task_id, project_id, trigger, built_at, judge, content_hash, touched_json, "
    "explained_json, unexplained_json, facts_json, detector_json, claims_json, sources_json, proposal, "
    "sections_json, agent_attested_json, late_evidence) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18)";
constexpr std::string_view kUpdateFacts =
    "UPDATE ticket_receipt SET facts_json = ?2, sections_json = ?3 WHERE id = ?1";
constexpr std::string_view kLinkReport = "UPDATE ticket_receipt SET task_report_id = ?2 WHERE id = ?1";

// The switch has no default, which lets a compiler warn when a new order is added without its
// statement. The return after it covers a value outside the enumerators.
std::string_view sql_of(ReceiptOrder order) {
    switch (order) {
        case ReceiptOrder::TaskNewestFirst: return kTaskNewestFirst;
        case ReceiptOrder::ProjectOldestFirst: return kProjectOldestFirst;
        case ReceiptOrder::ProjectLatestPerTask: return kProjectLatestPerTask;
    }
    return kTaskNewestFirst;
}

// The indexes follow the shared column list and the field order of `TicketReceipt`. Columns 12, 15
// and 17 (claims, linked report, late evidence) may be NULL and are read as optionals. Most
// neighbouring fields are strings, so a misplaced column would compile and fill the wrong field.
rows::ReadResult<TicketReceipt> read_receipt(const Statement& r) {
    rows::RowReader read(r);
    TicketReceipt row{read.text(0),  read.text(1),  read.text(2),  read.text(3),           read.text(4),
                      read.text(5),  read.text(6),  read.text(7),  read.text(8),           read.text(9),
                      read.text(10), read.text(11), read.optional_text(12), read.text(13), read.text(14),
                      read.optional_text(15), read.text(16), read.optional_text(17)};
    return read.finish(std::move(row));
}

auto receipt_step = [](Statement& stmt) { return rows::step_wrapped<TicketReceipt>(stmt, read_receipt); };

}  // namespace

Result<std::vector<TicketReceipt>> query_receipts(Connection& connection, ReceiptOrder order, std::string_view param) {
    return rows::select_rows(connection, sql_of(order), receipt_step, param);
}

Result<std::optional<TicketReceipt>> latest_receipt_for_task(Connection& connection, std::string_view task_id) {
    return rows::select_first_row(connection, kLatestForTask, receipt_step, task_id);
}

Result<std::optional<TicketReceipt>> find_receipt(Connection& connection, std::string_view receipt_id) {
    return rows::select_first_row(connection, kById, receipt_step, receipt_id);
}

// An empty result covers both a task without receipts and one whose receipts all lack claims.
// Since the statement filters out NULL, the column can be read as required text.
Result<std::optional<std::string>> latest_claims_json_for_task(Connection& connection, std::string_view task_id) {
    return rows::select_first_row(connection, kLatestClaims, [](Statement& stmt) {
        return rows::step_wrapped<std::string>(stmt, [](const Statement& r) { return rows::read_text(r, 0); });
    }, task_id);
}

// The time is checked before an id is drawn or a statement prepared, so a bad `built_at` costs no
// database work. For example, 12:00 at offset +02:00 is stored as 10:00 UTC, which keeps text
// order equal to time order across offsets.
Result<std::string> insert_receipt(Connection& connection, const NewReceipt& receipt) {
    auto built_at = canonical_timestamp("ticket_receipt.built_at", receipt.built_at);
    if (!built_at) return fail(built_at.error());
    auto id = new_row_id(connection);
    if (!id) return fail(id.error());
    auto statement = connection.prepare(kInsert);
    if (!statement) return fail(statement.error());
    // Missing claims are stored as SQL NULL, not as empty text. The latest-claims query depends on
    // this, as its `IS NOT NULL` filter would otherwise stop at a version without claims.
    const Value claims = receipt.claims_json ? Value(*receipt.claims_json) : Value(nullptr);
    // Eighteen values for eighteen placeholders, matched by position alone. A new column has to be
    // added at the same place in the statement and in this call.
    statement->bind_all(*id, receipt.task_id, receipt.project_id, receipt.trigger, *built_at, receipt.judge,
                        receipt.content_hash, receipt.touched_json, receipt.explained_json, receipt.unexplained_json,
                        receipt.facts_json, receipt.detector_json, claims, receipt.sources_json, receipt.proposal,
                        receipt.sections_json, receipt.agent_attested_json, receipt.late_evidence);
    if (auto ran = statement->run(); !ran) return fail(ran.error());
    return std::move(*id);
}

// Facts and sections are replaced by one statement, so a reader never finds new facts beside old
// sections. `built_at` and `content_hash` stay as they were, and so does the version's place in
// every order.
Result<bool> update_receipt_facts_sections(Connection& connection, std::string_view receipt_id,
                                           std::string_view facts_json, std::string_view sections_json) {
    auto statement = connection.prepare(kUpdateFacts);
    if (!statement) return fail(statement.error());
    statement->bind_all(receipt_id, facts_json, sections_json);
    auto changed = statement->run();
    if (!changed) return fail(changed.error());
    return *changed > 0;
}

Result<bool> link_receipt_task_report(Connection& connection, std::string_view receipt_id,
                                      std::string_view task_report_id) {
    auto statement = connection.prepare(kLinkReport);
    if (!statement) return fail(statement.error());
    statement->bind_all(receipt_id, task_report_id);
    auto changed = statement->run();
    if (!changed) return fail(changed.error());
    // SQLite counts a matched row as changed even when the new value equals the old one, so
    // linking the same report twice still answers true. False means that no receipt has this id.
    return *changed > 0;
}

}  // namespace kestrune::db::queries
