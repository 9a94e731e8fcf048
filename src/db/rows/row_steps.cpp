/*
 * Turns result rows into strings, JSON objects, hook triggers and log events, one row per call,
 * and counts pending moves. Most steps hand a small reading function to kept or wrapped, which
 * advance the statement, run the function over a RowReader and return the item or the first column
 * error. The JSON step works on step_kept directly because it reads columns of any class. Columns
 * are found by position, so a query's SELECT list and its step must change together.
 */
#include "db/rows/row_steps.hpp"

#include <cmath>
#include <map>

#include <nlohmann/json.hpp>

namespace kestrune::db::rows {

namespace {

// The function runs to its end even after a failed column, which then reads as an empty or zero
// value. It must therefore tolerate such defaults; finish drops the item it built and returns the
// first error.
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

StepOutcome<std::string, DbError> next_text_row(Statement& stmt) {
    return kept<std::string>(stmt, [](RowReader& r) { return r.text(0); });
}
// Two optionals are nested here: an empty outer one means no more rows, an empty inner one means a
// row whose column is NULL.
StepOutcome<std::optional<std::string>, DbError> next_optional_text_row(Statement& stmt) {
    return kept<std::optional<std::string>>(stmt, [](RowReader& r) { return r.optional_text(0); });
}
StepOutcome<nlohmann::json, DbError> next_row_as_json(Statement& stmt, const std::vector<std::string>& columns) {
    return step_kept<nlohmann::json>(stmt, [&](const Statement& row) -> ReadResult<nlohmann::json> {
        // nlohmann::json objects keep members in ascending name order; assignment replaces.
        nlohmann::json object = nlohmann::json::object();
        // The list's length decides how many columns are read. A name too many fails with the
        // invalid index error; trailing columns without a name are ignored.
        for (std::size_t i = 0; i < columns.size(); ++i) {
            auto value = read_any(row, static_cast<int>(i));
            if (!value) return std::unexpected(std::move(value.error()));
            // Creates the member, or finds the one an earlier column of the same name made, which
            // the assignment below then overwrites.
            nlohmann::json& slot = object[columns[i]];
            if (auto* n = std::get_if<std::int64_t>(&*value)) {
                slot = *n;
            } else if (auto* d = std::get_if<double>(&*value)) {
                // JSON has no notation for NaN or infinities.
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

// The kind's text travels beside the trigger because the reading function can report column errors
// only. It is translated after the row was read in full, so a bad column is reported before an
// unknown kind.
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
    // An unmatched text must fail: the field's default is TestDeleted, and falling through would
    // pass an unknown kind off as a deleted test.
    if (kind == "test_deleted") trigger.kind = HookTriggerKind::TestDeleted;
    else if (kind == "test_weakened") trigger.kind = HookTriggerKind::TestWeakened;
    else if (kind == "declared_risky_delta") trigger.kind = HookTriggerKind::DeclaredRiskyDelta;
    else return std::unexpected(AppError::other("unknown hook trigger kind " + kind));
    return std::optional<HookTrigger>{std::move(trigger)};
}

StepOutcome<SpecEvent, DbError> next_spec_event_row(Statement& stmt) {
    return kept<SpecEvent>(stmt, [](RowReader& r) {
        // Braced initialisers are evaluated left to right, so the error kept is that of the lowest
        // failing column. Values follow the member order of SpecEvent; swapping two of the same
        // type would still compile.
        return SpecEvent{r.integer(0),       r.text(1),          r.text(2),          r.text(3),
                         r.text(4),          r.optional_text(5), r.optional_text(6), r.optional_text(7),
                         r.text(8),          r.text(9),          r.optional_integer(10), r.optional_text(11)};
    });
}

Result<std::vector<std::pair<std::string, std::int64_t>>> next_move_status_count(Connection& conn,
                                                                               std::string_view project_id) {
    std::vector<std::pair<std::string, std::int64_t>> counts;
    // One query per status, since grouping would leave out a status without rows. Two pending
    // moves and one dismissed give pending 2, confirmed 0, dismissed 1.
    for (std::string_view status : {"pending", "confirmed", "dismissed"}) {
        auto stmt = conn.prepare(
            "SELECT COUNT(*) FROM pending_move WHERE project_id = ?1 AND status = ?2 AND source <> 'user'");
        if (!stmt) return fail(stmt.error());
        stmt->bind_all(project_id, status);
        auto one = step_wrapped<std::int64_t>(*stmt, [](const Statement& row) { return read_integer(row, 0); });
        if (!one) return fail(one.error());
        // COUNT(*) without grouping yields one row even for an unknown project, so the fallback
        // only covers a step that reports no row.
        counts.emplace_back(std::string(status), one->value_or(0));
    }
    return counts;
}

}  // namespace kestrune::db::rows
