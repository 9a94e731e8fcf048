/*
 * Joins a project's receipts with their verdicts, checks, credits and alert states for the export,
 * and separately loads the evidence behind its claim labels. Four project-wide reads come first,
 * then the verdicts and checks are keyed by receipt id, so the rows keep the receipts' order
 * without a query for each join. The alert state is derived receipt by receipt on the same
 * connection. Any failed read returns its error in place of a partial list.
 */
#include "services/board/export_rows.hpp"

#include <map>
#include <string>

#include "db/queries/claim_labels.hpp"
#include "db/queries/zerk_packets.hpp"
#include "services/policy/justification_credits.hpp"

namespace kestrune::services::board {

namespace q = db::queries;

namespace {

// The non-throwing parse marks bad text as discarded, and that becomes a plain null. The stored
// text "null" gives the same result, so callers cannot tell the two apart.
nlohmann::json parsed_or_null(std::string_view text) {
    auto tree = nlohmann::json::parse(text, nullptr, false);
    if (tree.is_discarded()) return nullptr;
    return tree;
}

}  // namespace

Result<std::vector<ExportRow>> load_export_rows(db::Connection& connection, std::string_view project_id) {
    auto receipts = q::query_receipts(connection, q::ReceiptOrder::ProjectOldestFirst, project_id);
    if (!receipts) return fail(receipts.error());
    auto verdicts = q::list_project_verdicts(connection, project_id);
    if (!verdicts) return fail(verdicts.error());
    auto checks = q::list_project_zerk_checks(connection, project_id);
    if (!checks) return fail(checks.error());
    auto credits = policy::justify_credits_by_receipt(connection, project_id);
    if (!credits) return fail(credits.error());

    std::map<std::string, std::vector<q::ReceiptVerdict>, std::less<>> verdicts_by_receipt;
    // operator[] copies the id as the key before push_back moves the verdict. Appending keeps the
    // query's order, on which back() below relies to find the newest one.
    for (auto& verdict : *verdicts) verdicts_by_receipt[verdict.receipt_id].push_back(std::move(verdict));
    std::map<std::string, q::ZerkCheck, std::less<>> check_by_receipt;
    // emplace keeps the first check of a receipt id and ignores later ones.
    for (auto& check : *checks) check_by_receipt.emplace(check.receipt_id, std::move(check));

    std::vector<ExportRow> rows;
    rows.reserve(receipts->size());
    for (auto& receipt : *receipts) {
        ExportRow row;
        if (auto it = verdicts_by_receipt.find(receipt.id); it != verdicts_by_receipt.end()) {
            row.verdicts = std::move(it->second);
        }
        if (auto it = check_by_receipt.find(receipt.id); it != check_by_receipt.end()) row.zerk_check = it->second;
        if (auto it = credits->find(receipt.id); it != credits->end()) row.justify_credits = it->second;
        std::optional<q::ReceiptVerdict> newest;
        // A copy, because the row keeps its full list.
        if (!row.verdicts.empty()) newest = row.verdicts.back();
        auto state = judgement::receipt_alert_state(connection, receipt, newest);
        if (!state) return fail(state.error());
        row.alert_state = *state;
        // Moved last: the lookups and the alert state above still read the receipt and its id.
        row.receipt = std::move(receipt);
        rows.push_back(std::move(row));
    }
    return rows;
}

Result<std::vector<LabelEvidenceEntry>> load_label_evidence(db::Connection& connection, std::string_view project_id) {
    auto labels = q::claim_labels_with_evidence(connection, project_id);
    if (!labels) return fail(labels.error());
    std::vector<LabelEvidenceEntry> entries;
    entries.reserve(labels->size());
    for (auto& label : *labels) {
        LabelEvidenceEntry entry;
        entry.claim_hash = std::move(label.claim_hash);
        entry.receipt_id = std::move(label.receipt_id);
        entry.label = std::move(label.label);
        entry.evidence = parsed_or_null(label.evidence_json);
        entry.packet_hash = std::move(label.packet_hash);
        if (entry.packet_hash) {
            // One read per label that names a packet. A body that was not found is no error: the
            // entry keeps its initial packet.
            auto body = q::zerk_packet_body(connection, project_id, *entry.packet_hash);
            if (!body) return fail(body.error());
            if (*body) entry.packet = parsed_or_null(**body);
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace kestrune::services::board
