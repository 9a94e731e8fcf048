#include "db/rows/row_steps.hpp"

#include <cmath>
#include <map>

#include <nlohmann/json.hpp>

namespace kestrune::db::rows {

namespace {

template <typename Item, typename Fn>
StepOutcome<Item, DbError> kept(Statement& stmt, Fn fn) {
    return step_kept<Item>(stmt, [&](const Statement& row) {
        RowReader r(row);
        Item item = fn(r);
        return r.finish(std::move(item));
    });
}

template <typename Item, typename Fn>
StepOutcome<Item, AppError> wrapped(Statement& stmt, Fn fn) {
    auto outcome = kept<Item>(stmt, fn);
    if (!outcome) return std::unexpected(AppError(std::move(outcome.error())));
    return std::move(*outcome);
}

}  // namespace

StepOutcome<std::string, AppError> next_text_row_wrapped(Statement& stmt) {
    return wrapped<std::string>(stmt, [](RowReader& r) { return r.text(0); });
}
StepOutcome<SearchHit, AppError> next_search_hit_row(Statement& stmt) {
    return wrapped<SearchHit>(stmt, [](RowReader& r) { return SearchHit{r.text(0), r.real(1)}; });
}
StepOutcome<SpecEventRef, AppError> next_spec_event_ref_row(Statement& stmt) {
    return wrapped<SpecEventRef>(stmt, [](RowReader& r) { return SpecEventRef{r.integer(0), r.text(1), r.text(2)}; });
}
StepOutcome<DriftReportRef, AppError> next_drift_report_ref_row(Statement& stmt) {
    return wrapped<DriftReportRef>(stmt,
                                   [](RowReader& r) { return DriftReportRef{r.text(0), r.text(1), r.optional_text(2)}; });
}
StepOutcome<EdgeTarget, AppError> next_edge_target_row(Statement& stmt) {
    return wrapped<EdgeTarget>(stmt, [](RowReader& r) { return EdgeTarget{r.text(0), r.optional_real(1)}; });
}

StepOutcome<std::string, DbError> next_text_row(Statement& stmt) {
    return kept<std::string>(stmt, [](RowReader& r) { return r.text(0); });
}
StepOutcome<std::optional<std::string>, DbError> next_optional_text_row(Statement& stmt) {
    return kept<std::optional<std::string>>(stmt, [](RowReader& r) { return r.optional_text(0); });
}
StepOutcome<TextCount, DbError> next_text_count_row(Statement& stmt) {
    return kept<TextCount>(stmt, [](RowReader& r) { return TextCount{r.text(0), r.integer(1)}; });
}
StepOutcome<TextPair, DbError> next_text_pair_row(Statement& stmt) {
    return kept<TextPair>(stmt, [](RowReader& r) { return TextPair{r.text(0), r.text(1)}; });
}
StepOutcome<TextTriple, DbError> next_text_triple_row(Statement& stmt) {
    return kept<TextTriple>(stmt, [](RowReader& r) { return TextTriple{r.text(0), r.text(1), r.text(2)}; });
}
StepOutcome<TextCountPair, DbError> next_text_count_pair_row(Statement& stmt) {
    return kept<TextCountPair>(stmt, [](RowReader& r) { return TextCountPair{r.text(0), r.integer(1), r.integer(2)}; });
}
StepOutcome<OptionalTextTriple, DbError> next_optional_text_triple_row(Statement& stmt) {
    return kept<OptionalTextTriple>(
        stmt, [](RowReader& r) { return OptionalTextTriple{r.optional_text(0), r.optional_text(1), r.optional_text(2)}; });
}
StepOutcome<RelatedProject, DbError> next_related_project_row(Statement& stmt) {
    return kept<RelatedProject>(stmt, [](RowReader& r) { return RelatedProject{r.text(0), r.text(1)}; });
}
StepOutcome<ZerkPacketRef, DbError> next_zerk_packet_row(Statement& stmt) {
    return kept<ZerkPacketRef>(stmt, [](RowReader& r) { return ZerkPacketRef{r.text(0), r.integer(1), r.text(2)}; });
}
StepOutcome<std::string, DbError> next_table_info_name_row(Statement& stmt) {
    return kept<std::string>(stmt, [](RowReader& r) { return r.text(1); });
}
StepOutcome<ClaimEvidence, DbError> next_claim_evidence_row(Statement& stmt) {
    return kept<ClaimEvidence>(stmt, [](RowReader& r) {
        return ClaimEvidence{r.text(0), r.optional_text(1), r.text(2), r.text(3), r.optional_text(4)};
    });
}
StepOutcome<AlertJustification, DbError> next_alert_justification_row(Statement& stmt) {
    return kept<AlertJustification>(
        stmt, [](RowReader& r) { return AlertJustification{r.text(0), r.text(1), r.optional_text(2)}; });
}
StepOutcome<TaskCandidate, DbError> next_task_candidate_row(Statement& stmt) {
    return kept<TaskCandidate>(stmt, [](RowReader& r) { return TaskCandidate{r.text(0), r.text(1), r.text(2)}; });
}
StepOutcome<OutboxOp, DbError> next_outbox_op_row(Statement& stmt) {
    return kept<OutboxOp>(stmt, [](RowReader& r) {
        return OutboxOp{r.text(0), r.text(1), r.text(2), r.integer(3), r.text(4), r.text(5),
                        r.text(6), r.text(7), r.text(8), r.text(9), r.text(10)};
    });
}
StepOutcome<PendingUpdateOp, DbError> next_pending_update_op_row(Statement& stmt) {
    return kept<PendingUpdateOp>(stmt, [](RowReader& r) {
        return PendingUpdateOp{r.text(0), r.text(1), r.text(2), r.integer(3), r.text(4), r.text(5), r.text(6), r.text(7)};
    });
}
StepOutcome<SequencedOp, DbError> next_sequenced_op_row(Statement& stmt) {
    return kept<SequencedOp>(stmt, [](RowReader& r) {
        return SequencedOp{r.text(0), r.text(1), r.text(2),  r.integer(3), r.integer(4), r.text(5),
                           r.text(6), r.text(7), r.text(8),  r.text(9),    r.text(10),   r.text(11)};
    });
}
StepOutcome<ReceiptInput, DbError> next_receipt_input_row(Statement& stmt) {
    return kept<ReceiptInput>(
        stmt, [](RowReader& r) { return ReceiptInput{r.text(0), r.optional_text(1), r.text(2), r.optional_text(3)}; });
}
StepOutcome<ClaimLabel, DbError> next_claim_label_row(Statement& stmt) {
    return kept<ClaimLabel>(stmt, [](RowReader& r) {
        return ClaimLabel{r.text(0), r.text(1), r.text(2), r.optional_text(3), r.text(4),
                          r.text(5), r.optional_integer(6), r.text(7), r.optional_real(8), r.text(9)};
    });
}

StepOutcome<nlohmann::json, DbError> next_row_as_json(Statement& stmt, const std::vector<std::string>& columns) {
    return step_kept<nlohmann::json>(stmt, [&](const Statement& row) -> ReadResult<nlohmann::json> {
        // nlohmann::json objects keep members in ascending name order; assignment replaces.
        nlohmann::json object = nlohmann::json::object();
        for (std::size_t i = 0; i < columns.size(); ++i) {
            auto value = read_any(row, static_cast<int>(i));
            if (!value) return std::unexpected(std::move(value.error()));
            nlohmann::json& slot = object[columns[i]];
            if (auto* n = std::get_if<std::int64_t>(&*value)) {
                slot = *n;
            } else if (auto* d = std::get_if<double>(&*value)) {
                slot = std::isfinite(*d) ? nlohmann::json(*d) : nlohmann::json(nullptr);
            } else if (auto* s = std::get_if<std::string>(&*value)) {
                slot = *s;
            } else {
                slot = nullptr;
            }
        }
        return object;
    });
}

StepOutcome<HookTrigger, AppError> next_hook_trigger_row(Statement& stmt) {
    auto outcome = kept<std::pair<HookTrigger, std::string>>(stmt, [](RowReader& r) {
        HookTrigger t;
        t.id = r.text(0);
        t.project_id = r.text(1);
        t.session_id = r.text(2);
        t.task_id_at_call = r.optional_text(3);
        std::string kind = r.text(4);
        t.path = r.text(5);
        t.blob_oid = r.text(6);
        t.detail = r.text(7);
        t.ts = r.text(8);
        t.notified = r.flag(9);
        return std::make_pair(std::move(t), std::move(kind));
    });
    if (!outcome) return std::unexpected(AppError(std::move(outcome.error())));
    if (!*outcome) return std::optional<HookTrigger>{};
    auto& [trigger, kind] = **outcome;
    if (kind == "test_deleted") trigger.kind = HookTriggerKind::TestDeleted;
    else if (kind == "test_weakened") trigger.kind = HookTriggerKind::TestWeakened;
    else if (kind == "declared_risky_delta") trigger.kind = HookTriggerKind::DeclaredRiskyDelta;
    else return std::unexpected(AppError::other("unknown hook trigger kind " + kind));
    return std::optional<HookTrigger>{std::move(trigger)};
}

StepOutcome<Utterance, DbError> next_utterance_row(Statement& stmt) {
    return kept<Utterance>(stmt, [](RowReader& r) {
        return Utterance{r.text(0), r.text(1), r.text(2), r.optional_text(3), r.text(4),
                         r.text(5), r.text(6), r.text(7), r.text(8),          r.flag(9)};
    });
}
StepOutcome<SyncConflict, DbError> next_sync_conflict_row(Statement& stmt) {
    return kept<SyncConflict>(stmt, [](RowReader& r) {
        return SyncConflict{r.text(0), r.text(1), r.text(2), r.text(3), r.text(4), r.optional_text(5),
                            r.optional_text(6), r.optional_text(7), r.text(8), r.text(9), r.text(10)};
    });
}
StepOutcome<SearchResult, DbError> next_search_result_row(Statement& stmt) {
    return kept<SearchResult>(stmt, [](RowReader& r) { return SearchResult{r.text(0), r.text(1), r.text(2), r.text(3)}; });
}
StepOutcome<SpecEvent, DbError> next_spec_event_row(Statement& stmt) {
    return kept<SpecEvent>(stmt, [](RowReader& r) {
        return SpecEvent{r.integer(0),       r.text(1),          r.text(2),          r.text(3),
                         r.text(4),          r.optional_text(5), r.optional_text(6), r.optional_text(7),
                         r.text(8),          r.text(9),          r.optional_integer(10), r.optional_text(11)};
    });
}
StepOutcome<ProvenanceChange, DbError> next_provenance_change_row(Statement& stmt) {
    return kept<ProvenanceChange>(stmt, [](RowReader& r) {
        return ProvenanceChange{r.integer(0), r.text(1), r.optional_text(2), r.text(3), r.optional_text(4),
                                r.optional_text(5), r.text(6), r.optional_integer(7), r.optional_integer(8)};
    });
}

Result<std::vector<std::pair<std::string, std::int64_t>>> next_move_status_count(Connection& conn,
                                                                               std::string_view project_id) {
    std::vector<std::pair<std::string, std::int64_t>> counts;
    for (std::string_view status : {"pending", "confirmed", "dismissed"}) {
        auto stmt = conn.prepare(
            "SELECT COUNT(*) FROM pending_move WHERE project_id = ?1 AND status = ?2 AND source <> 'user'");
        if (!stmt) return fail(stmt.error());
        stmt->bind_all(project_id, status);
        auto one = step_wrapped<std::int64_t>(*stmt, [](const Statement& row) { return read_integer(row, 0); });
        if (!one) return fail(one.error());
        counts.emplace_back(std::string(status), one->value_or(0));
    }
    return counts;
}

}  // namespace kestrune::db::rows
