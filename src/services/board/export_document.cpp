/*
 * Writes the export document as pretty JSON through one Writer, which is passed by reference into
 * the helpers for lists, receipt entries and label evidence. The order of the calls is the order
 * of the members in the file, so moving a line changes the output. Each key is followed by its
 * value or array, and each begin needs its matching end before the text is taken.
 */
#include "services/board/export_document.hpp"

#include "util/json/writer.hpp"

namespace kestrune::services::board {

namespace {

using util::json::Writer;

void write_text_list(Writer& w, std::string_view name, const std::vector<std::string>& items) {
    w.key(name);
    w.begin_array();
    for (const auto& item : items) w.value(item);
    w.end_array();
}

void write_entry(Writer& w, const ReceiptExportEntry& entry) {
    w.begin_object();
    w.member("receipt_id", entry.receipt_id);
    w.member("ticket_id", entry.ticket_id);
    w.member("built_at", entry.built_at);
    w.member("trigger", entry.trigger);
    write_text_list(w, "sources_available", entry.sources_available);
    w.key("counts");
    w.begin_object();
    w.member("touched", entry.counts.touched);
    w.member("explained", entry.counts.explained);
    w.member("unexplained", entry.counts.unexplained);
    w.member("facts", entry.counts.facts);
    w.member("detector_hits", entry.counts.detector_hits);
    w.end_object();
    w.member("proposal", entry.proposal);
    w.member("verdict", entry.verdict);
    w.member("verdict_carried_from", entry.verdict_carried_from);
    w.member("time_to_verdict_seconds", entry.time_to_verdict_seconds);
    w.member("claims_present", entry.claims_present);
    w.member("task_report_id", entry.task_report_id);
    // Absent rather than false, so entries with evidence carry no such member. The other
    // conditional member of an entry is justify_credits.
    if (entry.no_evidence) w.member("no_evidence", true);
    w.member("zerk_verdict", entry.zerk_verdict);
    w.member("zerk_confidence", entry.zerk_confidence);
    w.member("zerk_alert_state", entry.zerk_alert_state);
    w.member("zerk_model", entry.zerk_model);
    w.member("zerk_credits", entry.zerk_credits);
    if (entry.justify_credits) w.member("justify_credits", *entry.justify_credits);
    // nlohmann::json keeps object members in a std::map: byte order of the names.
    w.member("sections", entry.sections);
    w.end_object();
}

void write_label_evidence(Writer& w, const LabelEvidenceEntry& entry) {
    w.begin_object();
    w.member("claim_hash", entry.claim_hash);
    w.member("receipt_id", entry.receipt_id);
    w.member("label", entry.label);
    w.member("evidence", entry.evidence);
    w.member("packet_hash", entry.packet_hash);
    w.member("packet", entry.packet);
    w.end_object();
}

}  // namespace

std::string serialize_export_document(const ReceiptExportDocument& document) {
    Writer w(util::json::Style::Pretty);
    // A size guess to save regrowth, not a limit: 10 receipts reserve 128 + 10 * 1024 = 10368
    // bytes.
    w.reserve(128 + document.receipts.size() * 1024);
    w.begin_object();
    w.member("project_id", document.project_id);
    w.member("exported_at", document.exported_at);
    write_text_list(w, "judge_versions", document.judge_versions);
    w.key("gate");
    w.begin_object();
    w.member("verdicts_total", document.gate.verdicts_total);
    w.member("threshold", document.gate.threshold);
    w.end_object();
    w.member("zerk_kappa", document.zerk_kappa);
    w.member("zerk_kappa_n", document.zerk_kappa_n);
    w.key("receipts");
    w.begin_array();
    for (const auto& entry : document.receipts) write_entry(w, entry);
    w.end_array();
    // The ordered JSON type keeps the members as they were inserted, unlike the sections of an
    // entry, which come out sorted by name.
    if (document.ddr) w.member("ddr", *document.ddr);
    // Tests whether the list is present, not whether it has elements: an empty list still writes
    // an empty "label_evidence" array, while an absent one leaves the key out.
    if (document.label_evidence) {
        w.key("label_evidence");
        w.begin_array();
        for (const auto& entry : *document.label_evidence) write_label_evidence(w, entry);
        w.end_array();
    }
    w.end_object();
    return w.take();
}

}  // namespace kestrune::services::board
