// Judgement checks (`receipt_zerk_check`): one row per receipt version that the outside judgement
// service is asked about. A row is queued empty (pending: `checked_at` NULL) or created finished,
// and is finished exactly once, with the judge's verdict or with an error code that says why
// there is none; a later write to a finished row changes nothing and reports false. The receipt's
// deletion removes its check (cascade).
//
// The first move of a receipt out of "no row" also counts one check in its project's canary slots
// (every tenth check owes one more canary, never more than three at a time), in the same savepoint
// as the row, so the counter moves exactly once per receipt.
//
// The caller holds the main connection under the labelled lock; nothing here locks. Database
// failures are `AppError` Database; no function retries. Times are stored canonical (UTC, three
// fraction digits, "Z").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
class Statement;
}  // namespace kestrune::db

namespace kestrune::db::queries {

// What became of a finished check. Stored as "answered", "refused", "skipped", "unanswered".
enum class ZerkOutcome { Answered, Refused, Skipped, Unanswered };

std::string_view zerk_outcome_text(ZerkOutcome outcome);
// Exactly one of the four words; any other text (or NULL) is no outcome.
std::optional<ZerkOutcome> parse_zerk_outcome(std::string_view text);

// Error codes the program writes itself; the judge's own refusal codes ("HTTP_502", the gateway's
// `error.code`, "UNAUTHORIZED") are stored as they come.
namespace zerk_error {
inline constexpr std::string_view kNoAttributable = "NO_ATTRIBUTABLE";
inline constexpr std::string_view kSuperseded = "SUPERSEDED";
inline constexpr std::string_view kLocalError = "LOCAL_ERROR";
inline constexpr std::string_view kTransport = "TRANSPORT";
inline constexpr std::string_view kInvalidResponse = "INVALID_RESPONSE";
}  // namespace zerk_error

// The outcome an error code implies: none answered; SUPERSEDED and NO_ATTRIBUTABLE skipped;
// TRANSPORT and LOCAL_ERROR unanswered; any other code refused. Exact, case-sensitive.
ZerkOutcome outcome_from_legacy_error(const std::optional<std::string>& error);

// One row, fields in column order.
struct ZerkCheck {
    std::string receipt_id;
    std::optional<std::string> verdict;  // on_plan, off_plan, fix_spec; none without an answer
    std::optional<double> confidence;
    std::optional<double> p_on_plan;
    std::optional<double> p_off_plan;
    std::optional<double> p_fix_spec;
    std::optional<std::string> files_json;     // {"path": probability}
    std::optional<std::string> criteria_json;  // {"AC1": probability}
    std::optional<std::string> model;
    std::optional<std::int64_t> input_tokens;
    std::optional<double> credits;
    std::optional<std::int64_t> diffs_sent;
    std::optional<std::string> error;       // a ZerkErrorCode; none for an answered check
    std::optional<std::string> checked_at;  // none while pending
    std::int64_t files_withheld = 0;
    std::optional<std::string> criteria_text_json;
    std::int64_t attempts = 0;
    std::optional<ZerkOutcome> outcome;  // as stored; never written from here (see write_zerk_check)
    std::optional<std::string> packet_hash;
    std::optional<std::string> diffed_paths_json;
    bool operator==(const ZerkCheck&) const = default;
};

using ZerkErrorCode = std::string;

// A finished row's outcome: the stored one, or for rows finished before outcomes were stored the
// one its error implies. None while pending.
std::optional<ZerkOutcome> effective_zerk_outcome(const ZerkCheck& check);

// The twenty columns in table order with the alias c, for selects of whole checks that join other
// tables ("SELECT <this> FROM receipt_zerk_check c JOIN ...").
inline constexpr std::string_view kZerkCheckColumns =
    "c.receipt_id, c.verdict, c.confidence, c.p_on_plan, c.p_off_plan, c.p_fix_spec, c.files_json, "
    "c.criteria_json, c.model, c.input_tokens, c.credits, c.diffs_sent, c.error, c.checked_at, "
    "c.files_withheld, c.criteria_text_json, c.attempts, c.outcome, c.packet_hash, c.diffed_paths_json";

// Maps the current row of a statement that selected `kZerkCheckColumns` (from column 0). A column
// of the wrong storage class fails with the database's wrong-type error.
Result<ZerkCheck> zerk_check_from_row(const Statement& row);
// Steps one row and maps it: the check, none at the end, or the step's or mapping's error.
Result<std::optional<ZerkCheck>> next_zerk_check_row(Statement& statement);

Result<std::optional<ZerkCheck>> get_zerk_check(Connection& connection, std::string_view receipt_id);

// Receipt ids of pending checks, oldest build first (built_at, then rowid), at most `limit`.
Result<std::vector<std::string>> pending_zerk_checks(Connection& connection, std::uint64_t limit);

// Every check of the project's receipts, finished or not, oldest build first.
Result<std::vector<ZerkCheck>> list_project_zerk_checks(Connection& connection, std::string_view project_id);

// The check of the newest earlier version of the task (built_at, rowid before the given receipt's)
// that finished with a verdict and no error; none when there is none or the receipt is unknown.
Result<std::optional<ZerkCheck>> previous_answered_zerk_check(Connection& connection, std::string_view task_id,
                                                              std::string_view receipt_id);

Result<std::optional<std::string>> receipt_project_id(Connection& connection, std::string_view receipt_id);

// Creates the pending row; true when it was created, false when the receipt already had one.
Result<bool> queue_zerk_check(Connection& connection, std::string_view receipt_id);

// Finishes the receipt's check (inserting it when there is no row): true when written, false when
// the check was already finished (the row is left untouched). `checked_at` none means now; a given
// one must be RFC 3339 ("receipt_zerk_check.checked_at is not an RFC 3339 timestamp (…): …",
// nothing written). The stored outcome follows from `error`, never from `check.outcome`; an
// existing row keeps its `attempts`.
Result<bool> write_zerk_check(Connection& connection, const ZerkCheck& check);

// `write_zerk_check` of a check holding only the receipt id, the code and `files_withheld`.
Result<bool> store_zerk_error(Connection& connection, std::string_view receipt_id, std::string_view code,
                              std::int64_t files_withheld);

// Adds one drain without an answer to a pending check; its attempts afterwards, or 0 when the
// receipt has no pending check.
Result<std::int64_t> count_unanswered_drain(Connection& connection, std::string_view receipt_id);

}  // namespace kestrune::db::queries
