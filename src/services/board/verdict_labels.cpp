// Turning a verdict into claim labels: every path group of the receipt's own files is one claim,
// labelled once (a claim keeps its first label for good) with the label the verdict implies.
#include <set>

#include "db/queries/claim_labels.hpp"
#include "db/queries/claim_labels_evidence.hpp"
#include "db/queries/policy_calibration.hpp"
#include "db/queries/policy_ledger.hpp"
#include "db/savepoint.hpp"
#include "services/board/verdict.hpp"
#include "services/receipt/claims_attention.hpp"
#include "services/receipt/sections.hpp"

namespace kestrune::services::board {

namespace {

namespace q = db::queries;

constexpr db::RollbackReport kRollback{"kestrune_lib::services::board::verdict_labels",
                                       "verdict labels: savepoint not rolled back"};

// The files of the ticket's newest judged receipt that its judgement flagged; empty without one.
Result<std::set<std::string>> flagged_paths(db::Connection& connection, std::string_view task_id) {
    // The lookup goes by ticket, so the flagged files may come from another receipt than the one
    // the verdict is on.
    auto judged = receipt::latest_receipt_with_check(connection, task_id);
    if (!judged) return fail(judged.error());
    if (!*judged) return std::set<std::string>{};
    return receipt::flagged_claims((*judged)->check);
}

// The state shared by one labelling pass. It holds references and views into the caller's
// arguments, so it must not outlive that call. `posterior`, `context` and `flagged` start empty,
// and `label_all` fills them before the first group is labelled; with `flagged` still empty, no
// claim would be recognised as already answered in part.
struct LabelRun {
    db::Connection& connection;
    const q::TicketReceipt& judged;
    std::string_view task_created_at;
    std::string_view answered_at;
    q::ClaimLabelValue label;
    std::optional<double> posterior;
    q::ClaimLabelContext context;
    std::set<std::string> flagged;

    // The hash is computed from the ticket, the paths and their provenance class, so hashing a
    // subset of a group looks for a separate claim, not for the group itself.
    Result<std::string> hash_of(const std::vector<std::string>& paths) const {
        auto provenance = q::claim_provenance_class(connection, judged.project_id, judged.task_id, paths,
                                                    task_created_at, judged.built_at);
        if (!provenance) return fail(provenance.error());
        return q::claim_hash(judged.task_id, paths, *provenance);
    }

    // A claim whose flagged files were answered on the sheet already has its answer.
    Result<bool> flagged_part_answered(const q::ClaimPathGroup& group) const {
        if (group.paths.empty() || flagged.empty()) return false;
        std::vector<std::string> flagged_in_group;
        // For a group of a.cpp, b.cpp and c.cpp with b.cpp and d.cpp flagged, only b.cpp is
        // collected. If a label exists under the hash of b.cpp alone, the whole group counts as
        // answered.
        for (const auto& path : group.paths) {
            if (flagged.contains(path)) flagged_in_group.push_back(path);
        }
        if (flagged_in_group.empty()) return false;
        auto hash = hash_of(flagged_in_group);
        if (!hash) return fail(hash.error());
        return q::claim_label_exists(connection, *hash);
    }

    // True means that a label was written, which is what `label_all` counts; a group skipped
    // because its flagged part was answered gives false, not an error.
    Result<bool> label_group(const q::ClaimPathGroup& group) const {
        auto answered = flagged_part_answered(group);
        if (!answered) return fail(answered.error());
        if (*answered) return false;
        // The class is fetched here instead of through `hash_of` because the row stores it beside
        // the hash, and both must come from the same value.
        auto provenance = q::claim_provenance_class(connection, judged.project_id, judged.task_id, group.paths,
                                                    task_created_at, judged.built_at);
        if (!provenance) return fail(provenance.error());
        // The fields are filled by position, so this order has to follow the declaration of
        // `NewClaimLabel`.
        q::NewClaimLabel row{q::claim_hash(judged.task_id, group.paths, *provenance),
                             judged.project_id,
                             judged.task_id,
                             judged.id,
                             group.paths,
                             label,
                             std::nullopt,
                             *provenance,
                             posterior,
                             std::string(answered_at)};
        return q::insert_claim_label(connection, row, context);
    }
};

// Everything the groups share is read once, before the first insert. An error at any point is
// returned to the savepoint around this call, so a failure on the third group also undoes the
// labels of the first two.
Result<std::size_t> label_all(LabelRun& run) {
    auto sections = receipt::parse_sections(run.judged.sections_json);
    if (!sections) return fail(sections.error());
    auto entry = q::get_ledger_entry(run.connection, run.judged.id);
    if (!entry) return fail(entry.error());
    // A receipt without a ledger entry is still labelled, with no posterior in its rows.
    if (*entry) run.posterior = (*entry)->posterior;
    auto interrupt = q::list_task_alerts(run.connection, run.judged.task_id);
    if (!interrupt) return fail(interrupt.error());
    run.context = q::ClaimLabelContext{std::move(*interrupt), std::nullopt, q::ClaimLabelSource::Verdict};
    auto flagged = flagged_paths(run.connection, run.judged.task_id);
    if (!flagged) return fail(flagged.error());
    run.flagged = std::move(*flagged);

    std::size_t written = 0;
    // Only the `this_ticket` section yields claims; the receipt's other sections get no label from
    // a verdict.
    for (const auto& group : q::claim_path_groups(sections->this_ticket)) {
        auto labelled = run.label_group(group);
        if (!labelled) return fail(labelled.error());
        if (*labelled) ++written;
    }
    // One verdict is one answer to the calibration, however many claims it labels.
    if (written > 0) {
        // With three groups of which one is already answered, `written` is 2 but the calibration
        // gets one count. A verdict that labels nothing adds none, so repeating it does not weigh
        // twice. A failure here takes the new labels back as well.
        if (auto counted = q::add_calibration_counts(run.connection, run.judged.project_id, run.label); !counted) {
            return fail(counted.error());
        }
    }
    return written;
}

}  // namespace

Result<std::size_t> label_claims_from_verdict(db::Connection& connection, const q::TicketReceipt& judged,
                                              std::string_view task_created_at, std::string_view verdict,
                                              std::string_view answered_at) {
    const auto label_text = claim_label_for_verdict(verdict);
    // Both a verdict without a label and an unknown word end here as a success with 0, before a
    // savepoint is opened.
    if (!label_text) return std::size_t{0};
    const auto label = q::parse_claim_label(*label_text);
    if (!label) return std::size_t{0};
    LabelRun run{connection, judged, task_created_at, answered_at, *label, std::nullopt, {}, {}};
    // The labels and the calibration count stand or fall together, so the calibration never counts
    // an answer whose labels were undone.
    return db::in_savepoint(connection, "receipt_verdict_labels", kRollback, [&] { return label_all(run); });
}

}  // namespace kestrune::services::board
