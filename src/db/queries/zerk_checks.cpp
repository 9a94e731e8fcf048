/*
 * Keeps the judgement check of each receipt and moves it from no row to pending to finished.
 * Queueing and finishing both go through `write_counted`, which runs the single write statement
 * and, when the receipt had no row before, the project's canary count inside one savepoint. The
 * SQL guards on `checked_at IS NULL` are what make a finished row final, and the number of changed
 * rows tells the caller whether anything happened. Reads of whole checks share one column list and
 * one mapper that goes by column position. Looking for an existing row and then writing are
 * separate steps, so they depend on the lock the caller holds.
 */
#include "db/queries/zerk_checks.hpp"

#include <array>
#include <limits>

#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/rows/collect.hpp"
#include "db/savepoint.hpp"
#include "db/stored_values.hpp"

namespace kestrune::db::queries {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::db::receipt_zerk_check";
constexpr std::string_view kSavepoint = "receipt_zerk_check_write";
constexpr RollbackReport kRollbackReport{kTarget, "receipt_zerk_check savepoint rollback failed"};

// Indexed by the value of `ZerkOutcome`, so the order must follow the enum. These words are also
// what the database stores, so changing one would leave older rows with an unrecognised outcome.
constexpr std::array<std::string_view, 4> kOutcomeWords{"answered", "refused", "skipped", "unanswered"};

// A new project's slot row starts owing nothing with a positive canary next; every tenth check
// owes one more, never more than three at a time.
constexpr std::string_view kFirstCanaryKind = "positive";
// Upper bound on `owed`, applied each time a canary falls due, so a project that never works them
// off stops at three.
constexpr std::int64_t kOwedCap = 3;
constexpr std::int64_t kCanaryPeriod = 10;

// A macro rather than a constant, because adjacent string literals join at compile time and a
// string_view cannot take part in that. `zerk_check_from_row` reads by position, so a column added
// or moved here must be matched there.
#define ZERK_CHECK_COLUMNS                                                                                    \
    "c.receipt_id, c.verdict, c.confidence, c.p_on_plan, c.p_off_plan, c.p_fix_spec, c.files_json, "         \
    "c.criteria_json, c.model, c.input_tokens, c.credits, c.diffs_sent, c.error, c.checked_at, "             \
    "c.files_withheld, c.criteria_text_json, c.attempts, c.outcome, c.packet_hash, c.diffed_paths_json"

constexpr std::string_view kGet = "SELECT " ZERK_CHECK_COLUMNS " FROM receipt_zerk_check c WHERE c.receipt_id = ?1";
// The join is there for the order: the check row has no build time, so age comes from the receipt,
// and rowid separates receipts built at the same moment.
constexpr std::string_view kPending =
    "SELECT c.receipt_id FROM receipt_zerk_check c JOIN ticket_receipt r ON r.id = c.receipt_id "
    "WHERE c.checked_at IS NULL ORDER BY r.built_at ASC, r.rowid ASC LIMIT ?1";
constexpr std::string_view kProject =
    "SELECT " ZERK_CHECK_COLUMNS " FROM receipt_zerk_check c JOIN ticket_receipt r ON r.id = c.receipt_id "
    "WHERE r.project_id = ?1 ORDER BY r.built_at ASC, r.rowid ASC";
// The given receipt's own (built_at, rowid) bounds the search; an unknown receipt matches nothing.
constexpr std::string_view kPreviousAnswered =
    "SELECT " ZERK_CHECK_COLUMNS " FROM receipt_zerk_check c JOIN ticket_receipt r ON r.id = c.receipt_id "
    "JOIN ticket_receipt cur ON cur.id = ?2 "
    "WHERE r.task_id = ?1 AND c.checked_at IS NOT NULL AND c.error IS NULL AND c.verdict IS NOT NULL "
    "AND (r.built_at < cur.built_at OR (r.built_at = cur.built_at AND r.rowid < cur.rowid)) "
    "ORDER BY r.built_at DESC, r.rowid DESC LIMIT 1";
constexpr std::string_view kProjectOfReceipt = "SELECT project_id FROM ticket_receipt WHERE id = ?1";
constexpr std::string_view kHasRow = "SELECT 1 FROM receipt_zerk_check WHERE receipt_id = ?1";
// For a receipt that already has a row, the insert is skipped and reports zero changed rows
// instead of a constraint error. That zero is how `queue_zerk_check` comes to return false.
constexpr std::string_view kQueue = "INSERT OR IGNORE INTO receipt_zerk_check (receipt_id, outcome) VALUES (?1, NULL)";
// A finished row is left alone: the conflict update applies only while `checked_at` is NULL.
// `attempts` is neither inserted nor updated.
constexpr std::string_view kWrite =
    "INSERT INTO receipt_zerk_check (receipt_id, verdict, confidence, p_on_plan, p_off_plan, p_fix_spec, "
    "files_json, criteria_json, model, input_tokens, credits, diffs_sent, error, checked_at, files_withheld, "
    "criteria_text_json, outcome, packet_hash, diffed_paths_json) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19) "
    "ON CONFLICT(receipt_id) DO UPDATE SET verdict = excluded.verdict, confidence = excluded.confidence, "
    "p_on_plan = excluded.p_on_plan, p_off_plan = excluded.p_off_plan, p_fix_spec = excluded.p_fix_spec, "
    "files_json = excluded.files_json, criteria_json = excluded.criteria_json, model = excluded.model, "
    "input_tokens = excluded.input_tokens, credits = excluded.credits, diffs_sent = excluded.diffs_sent, "
    "error = excluded.error, checked_at = excluded.checked_at, files_withheld = excluded.files_withheld, "
    "criteria_text_json = excluded.criteria_text_json, outcome = excluded.outcome, "
    "packet_hash = excluded.packet_hash, diffed_paths_json = excluded.diffed_paths_json "
    "WHERE receipt_zerk_check.checked_at IS NULL";
// Every assignment reads the row as it was before the update.
constexpr std::string_view kCountCanarySlot =
    "INSERT INTO canary_slots (project_id, owed, next_kind, checks_seen) VALUES (?1, 0, ?2, 1) "
    "ON CONFLICT(project_id) DO UPDATE SET checks_seen = checks_seen + 1, "
    "owed = CASE WHEN (checks_seen + 1) % ?4 = 0 THEN MIN(?3, owed + 1) ELSE owed END";
// The `checked_at` condition freezes the counter once a check is finished; `kAttempts` has the
// same condition, so both see the same row or none.
constexpr std::string_view kAddDrain =
    "UPDATE receipt_zerk_check SET attempts = attempts + 1 WHERE receipt_id = ?1 AND checked_at IS NULL";
constexpr std::string_view kAttempts =
    "SELECT attempts FROM receipt_zerk_check WHERE receipt_id = ?1 AND checked_at IS NULL";

// Stops the build if the macro and the public constant drift apart, since selects built from
// either are mapped by the same function.
static_assert(std::string_view(ZERK_CHECK_COLUMNS) == kZerkCheckColumns, "one column list for every whole-check select");
#undef ZERK_CHECK_COLUMNS

// Reads column 0 only, which fits `kPending` and `kProjectOfReceipt` because each selects a single
// text column.
auto text_step = [](Statement& statement) {
    return rows::step_wrapped<std::string>(statement, [](const Statement& row) { return rows::read_text(row, 0); });
};

auto check_step = [](Statement& statement) { return next_zerk_check_row(statement); };

Result<bool> has_row(Connection& connection, std::string_view receipt_id) {
    auto found = connection.query_value(kHasRow, receipt_id);
    if (!found) return fail(found.error());
    return found->has_value();
}

// Takes the project from the receipt itself. On a project's tenth check `checks_seen` goes from 9
// to 10, 10 % 10 is 0, and `owed` rises by one; with 3 already owed it stays at 3. The first check
// inserts the slot row with `checks_seen` at 1.
Result<void> count_check_in_canary_slots(Connection& connection, std::string_view receipt_id) {
    auto project = receipt_project_id(connection, receipt_id);
    if (!project) return fail(project.error());
    // A receipt that is not found has no project to charge, so nothing is counted and the write
    // still succeeds.
    if (!*project) return {};
    auto counted = connection.execute(kCountCanarySlot, **project, kFirstCanaryKind, kOwedCap, kCanaryPeriod);
    if (!counted) return fail(counted.error());
    return {};
}

// Runs `write` (one statement, returning the rows it changed) in the check's savepoint and, when
// it moved the receipt out of "no row", counts the check in the canary slots there too.
template <typename Write>
Result<bool> write_counted(Connection& connection, std::string_view receipt_id, Write&& write) {
    // Must be read before the write, because afterwards a row exists whether it was inserted or
    // updated. Queueing a new receipt changes one row and counts; finishing it later also changes
    // one row, but `existed` is then true and nothing is counted; a second finish changes none and
    // returns false.
    auto existed = has_row(connection, receipt_id);
    if (!existed) return fail(existed.error());
    return in_savepoint(connection, kSavepoint, kRollbackReport, [&]() -> Result<bool> {
        auto changed = write();
        if (!changed) return fail(changed.error());
        if (*changed == 1 && !*existed) {
            // Failing here fails the savepoint body, so the check row is not kept without its
            // count.
            if (auto counted = count_check_in_canary_slots(connection, receipt_id); !counted) {
                return fail(counted.error());
            }
        }
        return *changed == 1;
    });
}

}  // namespace

// The enumerator's value is the array index, so `outcome` must be one of the four declared ones.
std::string_view zerk_outcome_text(ZerkOutcome outcome) { return kOutcomeWords[static_cast<std::size_t>(outcome)]; }

// The position of the matching word becomes the enumerator: "skipped" is at index 2, which is
// `Skipped`.
std::optional<ZerkOutcome> parse_zerk_outcome(std::string_view text) {
    for (std::size_t i = 0; i < kOutcomeWords.size(); ++i) {
        if (kOutcomeWords[i] == text) return static_cast<ZerkOutcome>(i);
    }
    return std::nullopt;
}

// `kInvalidResponse` has no branch of its own and so ends as Refused, together with codes that
// come from the judge. A new local code lands there too unless it is added above the last return.
ZerkOutcome outcome_from_legacy_error(const std::optional<std::string>& error) {
    if (!error) return ZerkOutcome::Answered;
    if (*error == zerk_error::kSuperseded || *error == zerk_error::kNoAttributable) return ZerkOutcome::Skipped;
    if (*error == zerk_error::kTransport || *error == zerk_error::kLocalError) return ZerkOutcome::Unanswered;
    return ZerkOutcome::Refused;
}

// `checked_at` is tested first, because a pending row has no error and would otherwise count as
// Answered. A stored word that was not recognised is already none in `check.outcome`, so such a
// row also falls back to its error.
std::optional<ZerkOutcome> effective_zerk_outcome(const ZerkCheck& check) {
    if (!check.checked_at) return std::nullopt;
    if (check.outcome) return check.outcome;
    return outcome_from_legacy_error(check.error);
}

// Type errors are held by the reader until `finish`, so the fields filled before that call are
// provisional.
Result<ZerkCheck> zerk_check_from_row(const Statement& row) {
    rows::RowReader r(row);
    // NULL is sorted out before `r.real` is called, so a missing probability stays none and is
    // distinct from 0.0.
    auto optional_real = [&](int i) -> std::optional<double> {
        if (row.column_is_null(i)) return std::nullopt;
        return r.real(i);
    };
    ZerkCheck check;
    check.receipt_id = r.text(0);
    check.verdict = r.optional_text(1);
    check.confidence = optional_real(2);
    check.p_on_plan = optional_real(3);
    check.p_off_plan = optional_real(4);
    check.p_fix_spec = optional_real(5);
    check.files_json = r.optional_text(6);
    check.criteria_json = r.optional_text(7);
    check.model = r.optional_text(8);
    check.input_tokens = r.optional_integer(9);
    check.credits = optional_real(10);
    check.diffs_sent = r.optional_integer(11);
    check.error = r.optional_text(12);
    check.checked_at = r.optional_text(13);
    check.files_withheld = r.integer(14);
    check.criteria_text_json = r.optional_text(15);
    check.attempts = r.integer(16);
    const std::optional<std::string> outcome = r.optional_text(17);
    check.packet_hash = r.optional_text(18);
    check.diffed_paths_json = r.optional_text(19);
    // Has to come before `finish`, which moves `check` away. An unknown word leaves the outcome
    // empty but does not fail the row.
    if (outcome) check.outcome = parse_zerk_outcome(*outcome);
    auto read = r.finish(std::move(check));
    if (!read) return fail(AppError(std::move(read.error())));
    return std::move(*read);
}

// Stepping and mapping are kept apart so that the end of the rows gives none, while a row that
// cannot be mapped gives an error.
Result<std::optional<ZerkCheck>> next_zerk_check_row(Statement& statement) {
    auto has = statement.step();
    if (!has) return fail(has.error());
    if (!*has) return std::optional<ZerkCheck>{};
    auto check = zerk_check_from_row(statement);
    if (!check) return fail(check.error());
    return std::optional<ZerkCheck>{std::move(*check)};
}

Result<std::optional<ZerkCheck>> get_zerk_check(Connection& connection, std::string_view receipt_id) {
    return rows::select_first_row(connection, kGet, check_step, receipt_id);
}

Result<std::vector<std::string>> pending_zerk_checks(Connection& connection, std::uint64_t limit) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // Values above the signed maximum are capped instead of cast. The largest unsigned value would
    // otherwise become -1, which SQLite reads as no limit at all.
    const auto bound = static_cast<std::int64_t>(limit > kMax ? kMax : limit);
    return rows::select_rows(connection, kPending, text_step, bound);
}

Result<std::vector<ZerkCheck>> list_project_zerk_checks(Connection& connection, std::string_view project_id) {
    return rows::select_rows(connection, kProject, check_step, project_id);
}

// Versions without an answer are passed over rather than ending the search: if version 1 was
// answered, version 2 ended in TRANSPORT and version 3 is given, the result is version 1.
Result<std::optional<ZerkCheck>> previous_answered_zerk_check(Connection& connection, std::string_view task_id,
                                                              std::string_view receipt_id) {
    return rows::select_first_row(connection, kPreviousAnswered, check_step, task_id, receipt_id);
}

Result<std::optional<std::string>> receipt_project_id(Connection& connection, std::string_view receipt_id) {
    return rows::select_first_row(connection, kProjectOfReceipt, text_step, receipt_id);
}

Result<bool> queue_zerk_check(Connection& connection, std::string_view receipt_id) {
    return write_counted(connection, receipt_id, [&] { return connection.execute(kQueue, receipt_id); });
}

// Settles the time and the outcome before touching the database, so a bad timestamp leaves both
// the row and the canary slots as they were.
Result<bool> write_zerk_check(Connection& connection, const ZerkCheck& check) {
    std::string checked_at;
    if (check.checked_at) {
        auto canonical = canonical_timestamp("receipt_zerk_check.checked_at", *check.checked_at);
        if (!canonical) return fail(canonical.error());
        checked_at = std::move(*canonical);
    } else {
        // The stored time is never NULL: either the given one or the current one is used. This is
        // what marks the row finished and makes the conflict update in `kWrite` skip it from then
        // on.
        checked_at = canonical_timestamp(std::chrono::system_clock::now());
    }
    const std::string_view outcome = zerk_outcome_text(outcome_from_legacy_error(check.error));
    return write_counted(connection, check.receipt_id, [&] {
        // The arguments are bound in order to ?1 through ?19, so their order must follow the
        // column list of `kWrite`. `check.attempts` is left out, and a value set there has no
        // effect.
        return connection.execute(kWrite, check.receipt_id, check.verdict, check.confidence, check.p_on_plan,
                                  check.p_off_plan, check.p_fix_spec, check.files_json, check.criteria_json,
                                  check.model, check.input_tokens, check.credits, check.diffs_sent, check.error,
                                  checked_at, check.files_withheld, check.criteria_text_json, outcome,
                                  check.packet_hash, check.diffed_paths_json);
    });
}

// Fields not set here stay none, so finishing a pending row this way writes NULL to its verdict,
// probabilities and model. The time is the moment of the call, and the outcome follows from the
// code: SUPERSEDED, for example, is stored as skipped.
Result<bool> store_zerk_error(Connection& connection, std::string_view receipt_id, std::string_view code,
                              std::int64_t files_withheld) {
    ZerkCheck check;
    check.receipt_id = std::string(receipt_id);
    check.error = std::string(code);
    check.files_withheld = files_withheld;
    return write_zerk_check(connection, check);
}

// Adds first and reads second, so the returned number includes this drain: a pending check with 2
// attempts returns 3. For a finished or absent check the update touches nothing and the read finds
// no row, which gives 0.
Result<std::int64_t> count_unanswered_drain(Connection& connection, std::string_view receipt_id) {
    if (auto added = connection.execute(kAddDrain, receipt_id); !added) return fail(added.error());
    auto attempts = connection.query_value(kAttempts, receipt_id);
    if (!attempts) return fail(attempts.error());
    if (!*attempts) return 0;
    const auto* number = std::get_if<std::int64_t>(&**attempts);
    return number != nullptr ? *number : 0;
}

}  // namespace kestrune::db::queries
