/*
 * Reads and writes a project's `policy_calibration` row, with one SQL statement per function on
 * the caller's connection. Reads go through `rows::select_first_row` and a step function that
 * turns the row into a struct; an absent row becomes a default value, not an error. Writes are
 * upserts keyed by project, so they need neither an existing row nor an earlier read. The `frozen`
 * column ties them together: freezing sets it, adding counts passes over rows that have it, and
 * resetting clears it along with its reason and time.
 */
#include "db/queries/policy_calibration.hpp"

#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/queries/claim_labels.hpp"
#include "db/rows/collect.hpp"
#include "db/rows/row_steps.hpp"
#include "logging/log.hpp"
#include "util/time.hpp"

namespace kestrune::db::queries {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::services::receipt::policy::prior";

constexpr std::string_view kRead = "SELECT alpha, beta, frozen FROM policy_calibration WHERE project_id = ?1";
constexpr std::string_view kFrozen =
    "SELECT frozen, frozen_reason, frozen_at FROM policy_calibration WHERE project_id = ?1";
constexpr std::string_view kResetAt = "SELECT reset_at FROM policy_calibration WHERE project_id = ?1";

// An upsert keeps the columns it does not name, so the reason and time are set to NULL explicitly;
// otherwise a reset project would still report its old freeze. One bound time, ?4, fills both
// `updated_at` and `reset_at`, which keeps them equal.
constexpr std::string_view kReset =
    "INSERT INTO policy_calibration (project_id, alpha, beta, frozen, updated_at, reset_at)\n"
    "         VALUES (?1, ?2, ?3, 0, ?4, ?4)\n"
    "         ON CONFLICT(project_id) DO UPDATE SET\n"
    "           alpha = excluded.alpha, beta = excluded.beta, frozen = 0,\n"
    "           frozen_reason = NULL, frozen_at = NULL,\n"
    "           updated_at = excluded.updated_at, reset_at = excluded.reset_at";

// The first freeze wins: on a row already frozen only a missing reason or time is filled in.
constexpr std::string_view kFreeze =
    "INSERT INTO policy_calibration (project_id, alpha, beta, frozen, updated_at, frozen_reason, frozen_at)\n"
    "         VALUES (?1, ?2, ?3, 1, ?5, ?4, ?5)\n"
    "         ON CONFLICT(project_id) DO UPDATE SET\n"
    "           frozen = 1, updated_at = excluded.updated_at,\n"
    "           frozen_reason = CASE WHEN frozen = 1 THEN COALESCE(frozen_reason, excluded.frozen_reason) ELSE "
    "excluded.frozen_reason END,\n"
    "           frozen_at = CASE WHEN frozen = 1 THEN COALESCE(frozen_at, excluded.frozen_at) ELSE excluded.frozen_at "
    "END";

// The frozen guard sits in the statement, so an answer racing a freeze sees the row as stored.
constexpr std::string_view kAddCounts =
    "INSERT INTO policy_calibration (project_id, alpha, beta, frozen, updated_at)\n"
    "         VALUES (?1, ?2 + ?4, ?3 + ?5, 0, ?6)\n"
    "         ON CONFLICT(project_id) DO UPDATE SET\n"
    "           alpha = alpha + ?4, beta = beta + ?5, updated_at = ?6\n"
    "         WHERE frozen = 0";

// The reason stays raw text here so that `frozen_state` can log a text it does not recognise.
struct StoredFreeze {
    bool frozen = false;
    std::optional<std::string> reason;
    std::optional<std::string> frozen_at;
};

// Columns are read by position, so the indexes must follow the select list of `kRead`.
rows::StepOutcome<Calibration, AppError> next_calibration(Statement& statement) {
    return rows::step_wrapped<Calibration>(statement, [](const Statement& row) {
        rows::RowReader read(row);
        Calibration calibration{read.real(0), read.real(1), read.flag(2)};
        return read.finish(calibration);
    });
}

rows::StepOutcome<StoredFreeze, AppError> next_freeze(Statement& statement) {
    return rows::step_wrapped<StoredFreeze>(statement, [](const Statement& row) {
        rows::RowReader read(row);
        StoredFreeze stored{read.flag(0), read.optional_text(1), read.optional_text(2)};
        return read.finish(std::move(stored));
    });
}

// Matches the exact stored text and gives none for any other, leaving it to the caller to decide
// what an unknown text means.
std::optional<FreezeReason> freeze_reason_from_text(std::string_view text) {
    if (text == "recall") return FreezeReason::Recall;
    if (text == "reflex") return FreezeReason::Reflex;
    return std::nullopt;
}

}  // namespace

std::string_view freeze_reason_text(FreezeReason reason) {
    // Everything but Recall maps to "reflex", so a new enumerator needs its own text here and a
    // matching line in `freeze_reason_from_text`.
    return reason == FreezeReason::Recall ? "recall" : "reflex";
}

Result<Calibration> read_calibration(Connection& connection, std::string_view project_id) {
    auto row = rows::select_first_row(connection, kRead, next_calibration, project_id);
    if (!row) return fail(row.error());
    // The outer result carries a database error, the inner optional a missing row. The default of
    // alpha 1 and beta 19 is also what `kAddCounts` starts from when it inserts, so reading before
    // the first answer agrees with what that answer builds on.
    return row->value_or(Calibration{});
}

Result<FrozenState> frozen_state(Connection& connection, std::string_view project_id) {
    auto row = rows::select_first_row(connection, kFrozen, next_freeze, project_id);
    if (!row) return fail(row.error());
    if (!*row) return FrozenState{};
    auto& stored = **row;
    // Only `frozen_at` is moved out, so `stored.reason` is still intact for the check below.
    FrozenState state{stored.frozen, std::nullopt, std::move(stored.frozen_at)};
    if (stored.reason) {
        // An unknown text leaves the reason empty but keeps `frozen` as stored, so the project
        // still counts as frozen and the call succeeds.
        state.reason = freeze_reason_from_text(*stored.reason);
        // The schema's check keeps other texts out; only a table made elsewhere can hold one.
        if (!state.reason) {
            logging::warn(kTarget, "policy_calibration.frozen_reason unknown to this build",
                          {{"project_id", std::string(project_id)},
                           {"error", fmt::format("unknown frozen reason {:?}", *stored.reason)}});
        }
    }
    return state;
}

Result<void> reset_prior(Connection& connection, std::string_view project_id) {
    auto written = connection.execute(kReset, project_id, kPriorAlpha, kPriorBeta, util::time::now_rfc3339_millis());
    if (!written) return fail(written.error());
    return {};
}

Result<void> freeze_calibration(Connection& connection, std::string_view project_id, FreezeReason reason) {
    // The prior is used only when the row is inserted; an existing row keeps its counts. The CASE
    // in `kFreeze` sees `frozen` as it was before the update. Example: a recall freeze at 10:00
    // followed by a reflex freeze at 11:00 keeps "recall" and 10:00, while `updated_at` moves to
    // 11:00.
    auto written = connection.execute(kFreeze, project_id, kPriorAlpha, kPriorBeta, freeze_reason_text(reason),
                                      util::time::now_rfc3339_millis());
    if (!written) return fail(written.error());
    return {};
}

Result<void> add_calibration_counts(Connection& connection, std::string_view project_id, ClaimLabelValue label) {
    double to_alpha = 0.0;
    double to_beta = 0.0;
    switch (label) {
        case ClaimLabelValue::NotMine: return {};  // not the agent's change: says nothing about the prior
        case ClaimLabelValue::NotExpected: to_alpha = 1.0; break;
        case ClaimLabelValue::Expected: to_beta = 1.0; break;
    }
    // Example: with no row, an Expected answer inserts alpha 1 + 0 and beta 19 + 1 = 20; a
    // NotExpected answer after it updates the row to alpha 2, beta 20. The addition happens in
    // SQL, so no earlier read can go stale.
    auto written = connection.execute(kAddCounts, project_id, kPriorAlpha, kPriorBeta, to_alpha, to_beta,
                                      util::time::now_rfc3339_millis());
    if (!written) return fail(written.error());
    return {};
}

Result<std::optional<std::string>> calibration_reset_at(Connection& connection, std::string_view project_id) {
    auto row = rows::select_first_row(connection, kResetAt, rows::next_optional_text_row, project_id);
    if (!row) return fail(row.error());
    // A missing row ends here; a row whose `reset_at` is NULL passes on and returns its own empty
    // optional, so callers see the same answer for both.
    if (!*row) return std::optional<std::string>{};
    return std::move(**row);
}

}  // namespace kestrune::db::queries
