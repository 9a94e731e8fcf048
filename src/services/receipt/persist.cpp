/*
 * Decides by content hash whether a computed receipt becomes a new row or refreshes the newest
 * one, and drives the steps that follow. The ticket is first checked against its project, then the
 * newest stored version is read and control splits. The new-version path builds all column texts
 * before it opens the savepoint, so the insert, the report link and the read-back are all that can
 * be rolled back. Both paths end in the same link and reload step, which the refresh skips when
 * the row already has a report. Same-blob moves and the verdict carry work from the stored
 * receipt, so they come after it exists.
 */
#include "services/receipt/persist.hpp"

#include <fmt/format.h>

#include "db/queries/phases.hpp"
#include "db/queries/receipts.hpp"
#include "db/queries/tasks.hpp"
#include "db/savepoint.hpp"
#include "logging/log.hpp"
#include "services/receipt/facts_carried.hpp"
#include "services/receipt/persist_verdict_carry.hpp"
#include "services/receipt/receipt_json.hpp"
#include "services/receipt/render.hpp"
#include "services/receipt/render_file.hpp"
#include "services/receipt/same_blob.hpp"
#include "services/receipt/sections_build.hpp"
#include "util/time.hpp"

namespace kestrune::services::receipt {

namespace {

// Names the log source of the warnings below and of both savepoints' rollback report.
constexpr std::string_view kTarget = "kestrune_lib::services::receipt::persist";
constexpr db::RollbackReport kRollbackReport{kTarget, "receipt version not rolled back"};

// Works on a copy because lateness is not part of the computed receipt: it depends on whether an
// earlier version exists, which is known only at storing time. link_task_report sets the same flag
// on its own copy, so row and certificate agree.
ReceiptSources stored_sources(const ComputedReceipt& computed, bool late) {
    ReceiptSources sources = computed.body.sources;
    sources.late = late;
    return sources;
}

// The same build and grade chain as in refresh_receipt_facts; if the two differed, an unchanged
// receipt would look relabelled and be rewritten.
std::string sections_text(const ReceiptInputs& inputs, const ComputedReceipt& computed) {
    return serialize_sections(
        grade_sections(build_sections(inputs, computed.body.unexplained), inputs, computed.body.facts));
}

// A ticket has no project of its own here: it is reached through the ticket's phase. A missing
// task or phase row, if reported as an error, ends the call before anything is written.
Result<void> check_project(db::Connection& connection, const ReceiptInputs& inputs) {
    auto task = db::queries::get_task_row(connection, inputs.task_id);
    if (!task) return fail(task.error());
    auto phase = db::queries::get_phase_row(connection, task->phase_id);
    if (!phase) return fail(phase.error());
    if (phase->project_id != inputs.project_id) {
        return fail(AppError::other(
            fmt::format("task {} does not belong to project {}", inputs.task_id, inputs.project_id)));
    }
    return {};
}

// Fills all columns except late_evidence, which persist_receipt adds for a Late trigger.
Result<db::queries::NewReceipt> new_version_values(db::Connection& connection, const ReceiptInputs& inputs,
                                                   const ComputedReceipt& computed, ReceiptTrigger trigger,
                                                   const std::optional<TicketReceipt>& previous, bool late) {
    // The scan's result, not the plain serialized facts, is what gets stored. The refresh runs the
    // same step, so its comparison with the stored text is like with like.
    auto facts = rule_scan_facts(connection, serialize_facts(computed.body.facts), previous);
    if (!facts) return fail(facts.error());
    db::queries::NewReceipt row;
    row.task_id = inputs.task_id;
    row.project_id = inputs.project_id;
    row.trigger = trigger_text(trigger);
    // Read once and handed on through the row, so the certificate shows the same build time as the
    // row.
    row.built_at = util::time::now_rfc3339_millis();
    row.judge = computed.judge;
    row.content_hash = computed.content_hash;
    row.touched_json = serialize_path_list(inputs.touched_paths);
    row.explained_json = serialize_explained(computed.body);
    row.unexplained_json = serialize_path_list(computed.body.unexplained);
    row.facts_json = std::move(*facts);
    row.detector_json = serialize_drift_entries(computed.body.detector);
    row.claims_json = inputs.claims_json;
    row.sources_json = serialize_sources(stored_sources(computed, late));
    row.proposal = proposal_text(computed.proposal);
    row.sections_json = sections_text(inputs, computed);
    row.agent_attested_json = serialize_path_list(computed.body.attested);
    return row;
}

// Files the report and reads the row back; run inside the caller's savepoint so that a failed link
// or read-back undoes the row's changes (and the report) together.
Result<PersistOutcome> link_and_reload(const ReceiptWriteContext& context, const ReceiptInputs& inputs,
                                       const ComputedReceipt& computed, const std::string& receipt_id,
                                       std::string_view built_at, bool late) {
    // A report that could not be filed comes back as false, not as an error, so the version stays
    // stored with `filed` false. The next build with the same hash finds no task_report_id and
    // tries again.
    auto filed = link_task_report(context, inputs, computed, receipt_id, built_at, late);
    if (!filed) return fail(filed.error());
    auto stored = reload_stored_receipt(context.main, inputs.task_id, receipt_id);
    if (!stored) return fail(stored.error());
    // The last member stays false because the refresh path ends here too; store_new_version sets
    // it for an added row.
    return PersistOutcome{std::move(*stored), *filed, false};
}

Result<PersistOutcome> store_new_version(const ReceiptWriteContext& context, const ReceiptInputs& inputs,
                                         const ComputedReceipt& computed, const db::queries::NewReceipt& row,
                                         bool late) {
    // An error returned from the lambda is what makes the savepoint roll back, so each failure
    // inside must be returned and not just logged.
    return db::in_savepoint(context.main, "receipt_version", kRollbackReport, [&]() -> Result<PersistOutcome> {
        auto id = db::queries::insert_receipt(context.main, row);
        if (!id) return fail(id.error());
        auto outcome = link_and_reload(context, inputs, computed, *id, row.built_at, late);
        if (!outcome) return fail(outcome.error());
        outcome->new_version = true;
        return outcome;
    });
}

Result<PersistOutcome> refresh_version(const ReceiptWriteContext& context, const ReceiptInputs& inputs,
                                       const ComputedReceipt& computed, const TicketReceipt& previous) {
    // Done before the savepoint below opens, so a failed link there does not take the refreshed
    // facts back.
    auto refreshed = refresh_receipt_facts(context.main, inputs, computed, previous);
    if (!refreshed) return fail(refreshed.error());
    propose_same_blob_moves_logged(context.main, inputs, *refreshed);
    // The row already has its report, so there is nothing to link or read again.
    if (refreshed->task_report_id) return PersistOutcome{std::move(*refreshed), false, false};
    return db::in_savepoint(context.main, "receipt_refresh_link", kRollbackReport, [&]() {
        // Passes the version's own built_at, so a report filed later still carries the time the
        // version was built.
        return link_and_reload(context, inputs, computed, refreshed->id, refreshed->built_at, false);
    });
}

}  // namespace

Result<PersistOutcome> persist_receipt(const ReceiptWriteContext& context, const ReceiptInputs& inputs,
                                       const ComputedReceipt& computed, ReceiptTrigger trigger,
                                       const std::optional<std::string>& late_evidence) {
    // Must come first: nothing later compares the ticket's project with the inputs' project.
    if (auto checked = check_project(context.main, inputs); !checked) return fail(checked.error());
    auto previous = db::queries::latest_receipt_for_task(context.main, inputs.task_id);
    if (!previous) return fail(previous.error());
    // Only the newest version is compared. With stored hashes A then B, a computed A is a new
    // third version, not a refresh of the first. The outer dereference opens the Result, the inner
    // one the optional that is empty for a ticket without receipts.
    if (*previous && (*previous)->content_hash == computed.content_hash) {
        return refresh_version(context, inputs, computed, **previous);
    }

    // Late means later than an existing version. A Late trigger on a ticket with no receipt gives
    // false here, yet its evidence is still kept below.
    const bool late = trigger == ReceiptTrigger::Late && previous->has_value();
    auto row = new_version_values(context.main, inputs, computed, trigger, *previous, late);
    if (!row) return fail(row.error());
    if (trigger == ReceiptTrigger::Late) row->late_evidence = late_evidence;
    auto outcome = store_new_version(context, inputs, computed, *row, late);
    if (!outcome) return fail(outcome.error());

    // The savepoint has ended by now, so nothing from here on undoes the stored version.
    propose_same_blob_moves_logged(context.main, inputs, outcome->receipt);
    // A failed carry only leaves the new version without a carried verdict, so it is logged and
    // the call still succeeds.
    if (auto carried = carry_forward_verdict(context.main, outcome->receipt); !carried) {
        logging::warn(kTarget, "receipt verdict not carried forward",
                      {{"task_id", inputs.task_id}, {"receipt_id", outcome->receipt.id},
                       {"error", carried.error().to_string()}});
    }
    return outcome;
}

// Compares texts first and writes only on a difference. Id, build time, content hash and report
// link stay those of `previous`.
Result<TicketReceipt> refresh_receipt_facts(db::Connection& connection, const ReceiptInputs& inputs,
                                            const ComputedReceipt& computed, const TicketReceipt& previous) {
    auto facts = rule_scan_facts(connection, serialize_facts(computed.body.facts), previous);
    if (!facts) return fail(facts.error());
    const Sections fresh =
        grade_sections(build_sections(inputs, computed.body.unexplained), inputs, computed.body.facts);
    // Only a change of labels or grades rewrites the stored sections; an unreadable stored text stays.
    std::string sections_json = previous.sections_json;
    // Starts from the stored text and replaces it only when it parses and differs in labels or
    // grades, so other differences in the sections cause no write.
    if (auto stored = parse_sections(previous.sections_json);
        stored && (stored->labels != fresh.labels || stored->grades != fresh.grades)) {
        sections_json = serialize_sections(fresh);
    }
    // Nothing differs, so the row is not touched.
    if (*facts == previous.facts_json && sections_json == previous.sections_json) return previous;
    auto changed = db::queries::update_receipt_facts_sections(connection, previous.id, *facts, sections_json);
    if (!changed) return fail(changed.error());
    // The update ran but matched no row, so the version is gone; going on would return a receipt
    // that is not stored.
    if (!*changed) return fail(AppError::other(fmt::format("ticket receipt not found: {}", previous.id)));
    // The result is patched from `previous` instead of read back, which keeps the task_report_id
    // that refresh_version tests. The two texts may be moved only now, after the update has used
    // them.
    TicketReceipt refreshed = previous;
    refreshed.facts_json = std::move(*facts);
    refreshed.sections_json = std::move(sections_json);
    return refreshed;
}

Result<bool> link_task_report(const ReceiptWriteContext& context, const ReceiptInputs& inputs,
                              const ComputedReceipt& computed, std::string_view receipt_id,
                              std::string_view built_at, bool late) {
    // The certificate is rendered from this copy, so the late flag must be set before rendering.
    ReceiptBody body = computed.body;
    body.sources.late = late;
    const auto certificate = render_receipt_certificate(inputs, body, computed.proposal, built_at);
    auto report_id = file_receipt_report(context, inputs.project_id, inputs.task_id, certificate);
    if (!report_id) {
        logging::warn(kTarget, "receipt task_report not filed",
                      {{"task_id", inputs.task_id}, {"receipt_id", receipt_id},
                       {"error", report_id.error().to_string()}});
        // False lets the caller keep the row without a report; an error here would roll a new
        // version back.
        return false;
    }
    auto linked = db::queries::link_receipt_task_report(context.main, receipt_id, *report_id);
    if (!linked) return fail(linked.error());
    // No row took the link. As an error it makes the caller's savepoint undo the work, so no
    // report is left filed without its receipt.
    if (!*linked) return fail(AppError::other(fmt::format("ticket receipt not found: {}", receipt_id)));
    return true;
}

// Looks through the task's whole list by id, so a receipt of another task is not found even when
// its id exists.
Result<TicketReceipt> reload_stored_receipt(db::Connection& connection, std::string_view task_id,
                                            std::string_view receipt_id) {
    auto receipts = db::queries::query_receipts(connection, db::queries::ReceiptOrder::TaskNewestFirst, task_id);
    if (!receipts) return fail(receipts.error());
    for (auto& receipt : *receipts) {
        // The list is local and dropped on return, so the match is moved out; this needs the
        // non-const loop variable.
        if (receipt.id == receipt_id) return std::move(receipt);
    }
    return fail(AppError::other(fmt::format("ticket receipt {} vanished after write", receipt_id)));
}

}  // namespace kestrune::services::receipt
