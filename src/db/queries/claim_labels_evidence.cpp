/*
 * Stores a claim label together with a snapshot of the evidence behind it. insert_claim_label puts
 * the time and paths into their stored form, has read_evidence collect the receipt, its
 * justification and its check, and writes everything in a single insert. The reads come first, so
 * a failure in one of them leaves no row behind. As the evidence is copied into the label, later
 * changes to those records do not alter it.
 */
#include "db/queries/claim_labels_evidence.hpp"

#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "db/queries/policy_ledger.hpp"
#include "db/queries/receipts.hpp"
#include "db/queries/zerk_checks.hpp"
#include "db/stored_values.hpp"
#include "util/json/writer.hpp"

namespace kestrune::db::queries {

namespace {

// A second answer for the same claim_hash is dropped without an error, which keeps the first label
// and its snapshot. The parameters are numbered in column order.
constexpr std::string_view kInsert =
    "INSERT INTO claim_labels (claim_hash, project_id, ticket_id, receipt_id, paths_json, label, ms_to_tap, "
    "provenance_class, posterior, created_at, belongs_to_task_id, source, interrupt_receipt_id, evidence_json, "
    "packet_hash) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15) "
    "ON CONFLICT(claim_hash) DO NOTHING";

// Both are none without a receipt; a receipt without a check has json but no packet_hash.
struct Evidence {
    std::optional<std::string> json;
    std::optional<std::string> packet_hash;
};

// Members in byte order: built_at, check, justification, receipt_id.
std::string evidence_json(const TicketReceipt& receipt, const std::optional<std::string>& justification,
                          const std::optional<ZerkCheck>& check) {
    // Members come out in the order of these calls, so byte order depends on the call sequence,
    // inside the nested check object too.
    util::json::Writer writer;
    writer.begin_object();
    writer.member("built_at", receipt.built_at);
    writer.key("check");
    if (!check) {
        // Written as null rather than left out, so the snapshot has the same four members in every
        // case.
        writer.null();
    } else {
        writer.begin_object();
        writer.key("files");
        if (check->files_json) {
            // Embeds the stored text as a JSON value; text that does not parse goes in as a
            // string.
            writer.value(parse_json_or_string(*check->files_json));
        } else {
            writer.null();
        }
        writer.member("model", check->model);
        // The writer writes a non-finite probability as null, as an absent one.
        writer.member("p_fix_spec", check->p_fix_spec);
        writer.member("p_off_plan", check->p_off_plan);
        writer.member("p_on_plan", check->p_on_plan);
        writer.end_object();
    }
    writer.key("justification");
    if (justification) {
        writer.value(parse_json_or_string(*justification));
    } else {
        writer.null();
    }
    writer.member("receipt_id", receipt.id);
    writer.end_object();
    return writer.take();
}

// The snapshot of an existing receipt; nothing for an absent one.
Result<Evidence> read_evidence(Connection& connection, const std::optional<std::string>& receipt_id) {
    if (!receipt_id) return Evidence{};
    auto receipt = find_receipt(connection, *receipt_id);
    if (!receipt) return fail(receipt.error());
    // A receipt id that finds nothing is not an error: the label is still stored, with NULL
    // evidence.
    if (!*receipt) return Evidence{};
    auto justification = ledger_justification_json(connection, *receipt_id);
    if (!justification) return fail(justification.error());
    auto check = get_zerk_check(connection, *receipt_id);
    if (!check) return fail(check.error());
    Evidence evidence;
    evidence.json = evidence_json(**receipt, *justification, *check);
    if (*check) evidence.packet_hash = (*check)->packet_hash;
    return evidence;
}

}  // namespace

Result<bool> insert_claim_label(Connection& connection, const NewClaimLabel& label, const ClaimLabelContext& context) {
    auto created_at = canonical_timestamp_quoted("claim_labels.created_at", label.created_at);
    if (!created_at) return fail(created_at.error());
    // Normalised in the same way as for claim_hash. The hash itself is taken from the label and
    // not worked out again, so the caller must have built it from this ticket, these paths and
    // this class.
    auto paths_json = text_array_json("claim_labels.paths_json", normalized_sorted_paths(label.paths));
    if (!paths_json) return fail(paths_json.error());
    auto evidence = read_evidence(connection, label.receipt_id);
    if (!evidence) return fail(evidence.error());
    // Remains none, and is stored as NULL, when the context names no source.
    std::optional<std::string_view> source;
    if (context.source) source = claim_label_source_text(*context.source);
    auto inserted = connection.execute(
        kInsert, label.claim_hash, label.project_id, label.ticket_id, label.receipt_id, *paths_json,
        claim_label_text(label.label), label.ms_to_tap, label.provenance_class, label.posterior, *created_at,
        context.belongs_to_task_id, source, context.interrupt_receipt_id, evidence->json, evidence->packet_hash);
    if (!inserted) return fail(inserted.error());
    // False means that the claim already had a label.
    return *inserted == 1;
}

}  // namespace kestrune::db::queries
