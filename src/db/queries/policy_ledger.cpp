/*
 * Stores policy decisions, one row per receipt, and reads them back by receipt, week, project or
 * ticket. Writing checks the posterior, brings the times to canonical UTC text and works out the
 * booking week before the single insert. Full-row reads share one path: a step function fills a
 * `RawEntry`, and once the rows are in, `finish_entry` turns the rung text into a `Rung`. Narrower
 * queries at the end fetch a few columns and skip the rung conversion. Range and order conditions
 * compare times as text, which works only because the writer stores one fixed format.
 */
#include "db/queries/policy_ledger.hpp"

#include <array>
#include <chrono>

#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/queries/policy_ledger_justification.hpp"
#include "db/rows/collect.hpp"
#include "db/stored_values.hpp"
#include "util/decimal_text.hpp"
#include "util/time.hpp"

namespace kestrune::db::queries {

namespace {

// The position of each text is the numeric value of its `Rung`, and both conversions cast on that
// basis, so the list and the enum must change together.
constexpr std::array<std::string_view, 6> kRungTexts = {"annotate", "digest", "ask_agent", "deferred_unavailable",
                                                        "alert",    "bypass_alert"};

// Seven days of 86,400 seconds. Weeks are cut in UTC, so no clock change makes one longer or
// shorter.
constexpr std::chrono::seconds kPolicyWeek{604800};

// The column order is a contract with `read_raw`, which reads by position; the other full-row
// queries repeat the same eight columns.
constexpr std::string_view kGet =
    "SELECT receipt_id, project_id, posterior, rung, spent, week_start, decided_at, justification_json "
    "FROM policy_ledger WHERE receipt_id = ?1";

// REPLACE deletes the receipt's old row and inserts a new one, so a column left out of this list
// would lose its stored value instead of keeping it.
constexpr std::string_view kInsert =
    "INSERT OR REPLACE INTO policy_ledger\n"
    "           (receipt_id, project_id, posterior, rung, spent, week_start, decided_at, justification_json)\n"
    "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";

// The range is half open: an entry decided exactly at the next Monday 00:00 belongs to the next
// week only. `rowid` settles the order of entries decided in the same millisecond.
constexpr std::string_view kWeek =
    "SELECT receipt_id, project_id, posterior, rung, spent, week_start, decided_at, justification_json "
    "FROM policy_ledger\n"
    "          WHERE project_id = ?1 AND decided_at >= ?2 AND decided_at < ?3\n"
    "       ORDER BY decided_at DESC, rowid DESC";

constexpr std::string_view kWithTasks =
    "SELECT p.receipt_id, p.project_id, p.posterior, p.rung, p.spent, p.week_start, p.decided_at, "
    "p.justification_json, r.task_id FROM policy_ledger p JOIN ticket_receipt r ON r.id = p.receipt_id\n"
    "          WHERE p.project_id = ?1 ORDER BY p.decided_at, p.rowid";

// Newest first matters here, because `list_task_alerts` returns the first entry that counts.
constexpr std::string_view kTaskAlerts =
    "SELECT p.receipt_id, p.project_id, p.posterior, p.rung, p.spent, p.week_start, p.decided_at, "
    "p.justification_json FROM policy_ledger p JOIN ticket_receipt r ON r.id = p.receipt_id\n"
    "          WHERE r.task_id = ?1 AND p.rung IN ('alert', 'bypass_alert')\n"
    "       ORDER BY p.decided_at DESC, p.rowid DESC";

// The eight columns as stored, the rung still text: a query reads all its rows before it judges
// any rung, so an unknown rung fails the whole read and never yields a partial list.
struct RawEntry {
    // `entry.rung` holds only its default until `finish_entry` sets it from `rung`.
    LedgerEntry entry;
    std::string rung;
    std::string task_id;
};

// Reads eight columns starting at `first`, and the ticket from the ninth only when `with_task` is
// set; the flag must match the query, since the other selects have no ninth column.
rows::ReadResult<RawEntry> read_raw(const Statement& row, int first, bool with_task) {
    rows::RowReader read(row);
    RawEntry raw;
    raw.entry.receipt_id = read.text(first);
    raw.entry.project_id = read.text(first + 1);
    raw.entry.posterior = read.real(first + 2);
    raw.rung = read.text(first + 3);
    raw.entry.spent = read.real(first + 4);
    raw.entry.week_start = read.text(first + 5);
    raw.entry.decided_at = read.text(first + 6);
    raw.entry.justification_json = read.text(first + 7);
    if (with_task) raw.task_id = read.text(first + 8);
    return read.finish(std::move(raw));
}

Result<LedgerEntry> finish_entry(RawEntry raw) {
    auto rung = policy_action_from_str(raw.rung);
    if (!rung) return fail(rung.error());
    raw.entry.rung = *rung;
    return std::move(raw.entry);
}

rows::StepOutcome<RawEntry, AppError> next_raw(Statement& statement) {
    return rows::step_wrapped<RawEntry>(statement, [](const Statement& row) { return read_raw(row, 0, false); });
}

rows::StepOutcome<RawEntry, AppError> next_raw_with_task(Statement& statement) {
    return rows::step_wrapped<RawEntry>(statement, [](const Statement& row) { return read_raw(row, 0, true); });
}

// Takes the query's result whole, so a failed query passes straight through and callers can nest
// the two calls.
Result<std::vector<LedgerEntry>> entries_of(Result<std::vector<RawEntry>> raws) {
    if (!raws) return fail(raws.error());
    std::vector<LedgerEntry> entries;
    entries.reserve(raws->size());
    for (auto& raw : *raws) {
        auto entry = finish_entry(std::move(raw));
        if (!entry) return fail(entry.error());
        entries.push_back(std::move(*entry));
    }
    return entries;
}

constexpr std::string_view kDecidedAt = "decided_at";

}  // namespace

// `at` checks the bound, so a value outside the enum throws instead of reading past the array.
std::string_view rung_text(Rung rung) { return kRungTexts.at(static_cast<std::size_t>(rung)); }

// The index of the matching text becomes the rung: "ask_agent" is found at index 2 and gives
// `Rung::AskAgent`.
Result<Rung> policy_action_from_str(std::string_view text) {
    for (std::size_t i = 0; i < kRungTexts.size(); ++i) {
        if (kRungTexts[i] == text) return static_cast<Rung>(i);
    }
    return fail(AppError::other(fmt::format("unknown policy rung {:?}", text)));
}

Result<std::string> week_start_of(std::string_view time) {
    auto checked = canonical_timestamp_quoted(kDecidedAt, time);
    if (!checked) return fail(checked.error());
    // The result is dereferenced unchecked, relying on the text having just been made canonical.
    // Example: Monday 01:00 at +02:00 is Sunday 23:00 UTC, so it falls in the week that is about
    // to end, not the one starting on that local Monday.
    return *util::time::week_start_utc(*checked);
}

Result<void> insert_ledger_entry(Connection& connection, const NewLedgerEntry& entry) {
    // The negated test also refuses NaN, which compares false with everything.
    if (!(entry.posterior >= 0.0 && entry.posterior <= 1.0)) {
        return fail(AppError::other(fmt::format("policy posterior {} is not a probability", util::plain_decimal(entry.posterior))));
    }
    auto decided_at = canonical_timestamp_quoted(kDecidedAt, entry.decided_at);
    if (!decided_at) return fail(decided_at.error());
    // A given `week_start` is also run through `week_start_of`, so a time in the middle of a week
    // is stored as that week's Monday. Without one, the already normalised `decided_at` picks the
    // week.
    auto week = week_start_of(entry.week_start ? std::string_view(*entry.week_start) : std::string_view(*decided_at));
    if (!week) return fail(week.error());
    auto written = connection.execute(kInsert, entry.receipt_id, entry.project_id, entry.posterior,
                                      rung_text(entry.rung), entry.spent, *week, *decided_at, entry.justification_json);
    if (!written) return fail(written.error());
    return {};
}

Result<std::optional<LedgerEntry>> get_ledger_entry(Connection& connection, std::string_view receipt_id) {
    auto raw = rows::select_first_row(connection, kGet, next_raw, receipt_id);
    if (!raw) return fail(raw.error());
    // No row is an ordinary answer and stays apart from an error, which was returned above.
    if (!*raw) return std::optional<LedgerEntry>{};
    auto entry = finish_entry(std::move(**raw));
    if (!entry) return fail(entry.error());
    return std::optional<LedgerEntry>{std::move(*entry)};
}

Result<std::vector<LedgerEntry>> list_week_entries(Connection& connection, std::string_view project_id,
                                                   std::string_view at) {
    auto start = week_start_of(at);
    if (!start) return fail(start.error());
    // The end is formatted with the same millisecond form as the stored times, since `kWeek`
    // compares them as text. Parsing `start` is not checked because `week_start_of` has just
    // produced it.
    const std::string end = util::time::format_rfc3339_millis(*util::time::parse_rfc3339(*start) + kPolicyWeek);
    return entries_of(rows::select_rows(connection, kWeek, next_raw, project_id, *start, end));
}

Result<std::vector<LedgerEntryWithTask>> list_ledger_with_tasks(Connection& connection, std::string_view project_id) {
    auto raws = rows::select_rows(connection, kWithTasks, next_raw_with_task, project_id);
    if (!raws) return fail(raws.error());
    std::vector<LedgerEntryWithTask> entries;
    entries.reserve(raws->size());
    for (auto& raw : *raws) {
        // The ticket id must be taken out first: `finish_entry` takes the whole raw row by value,
        // and `task_id` would go with it.
        std::string task_id = std::move(raw.task_id);
        auto entry = finish_entry(std::move(raw));
        if (!entry) return fail(entry.error());
        entries.push_back(LedgerEntryWithTask{std::move(*entry), std::move(task_id)});
    }
    return entries;
}

// Walks the ticket's alerts from newest to oldest and stops at the first that counts; an alert
// that does not count is passed over, so an older one can still be the answer.
Result<std::optional<std::string>> list_task_alerts(Connection& connection, std::string_view task_id) {
    auto entries = entries_of(rows::select_rows(connection, kTaskAlerts, next_raw, task_id));
    if (!entries) return fail(entries.error());
    for (auto& entry : *entries) {
        if (entry.rung == Rung::BypassAlert) return std::optional<std::string>{std::move(entry.receipt_id)};
        // An alert counts when it named files in a scope notice, or when it predates versioned
        // justifications (every such alert interrupted the developer then).
        const auto record = parse_justification(entry.justification_json);
        // `parse_justification` gives an empty record for text that is not a JSON object, so such
        // an alert has no rules version and counts as well.
        if (!record.scope_notified.empty() || !record.rules_version) {
            return std::optional<std::string>{std::move(entry.receipt_id)};
        }
    }
    return std::optional<std::string>{};
}

// Reads the single column instead of going through `get_ledger_entry`, so an entry with an unknown
// rung still yields its justification.
Result<std::optional<std::string>> ledger_justification_json(Connection& connection, std::string_view receipt_id) {
    static constexpr std::string_view kJustification =
        "SELECT justification_json FROM policy_ledger WHERE receipt_id = ?1";
    auto value = connection.query_value(kJustification, receipt_id);
    if (!value) return fail(value.error());
    if (!*value) return std::optional<std::string>{};
    // The column is NOT NULL TEXT; any other storage class reads as no justification.
    const auto* text = std::get_if<std::string>(&**value);
    if (text == nullptr) return std::optional<std::string>{std::string()};
    return std::optional<std::string>{*text};
}

Result<std::vector<InterruptionRow>> interruption_rows(Connection& connection, std::string_view project_id,
                                                       std::string_view since, std::string_view week) {
    // The two time conditions are joined by OR because they can differ: an entry replaced in a
    // later week keeps its first `week_start` but has a new `decided_at`. An entry that meets both
    // is still returned once.
    static constexpr std::string_view kInterruptions =
        "SELECT receipt_id, week_start, decided_at FROM policy_ledger\n"
        "          WHERE project_id = ?1 AND rung IN (?2, ?3) AND (decided_at >= ?4 OR week_start = ?5)";
    return rows::select_rows(
        connection, kInterruptions,
        [](Statement& statement) {
            return rows::step_wrapped<InterruptionRow>(statement, [](const Statement& row) {
                rows::RowReader read(row);
                InterruptionRow item{read.text(0), read.text(1), read.text(2)};
                return read.finish(std::move(item));
            });
        },
        project_id, rung_text(Rung::Alert), rung_text(Rung::BypassAlert), since, week);
}

Result<std::vector<JustificationFilesRow>> justification_files_rows(Connection& connection,
                                                                    std::string_view project_id) {
    // For an object `json_extract` returns its JSON text, which is what the row step reads as
    // column 1. The type test leaves out entries where `files` is missing, an array or a plain
    // value.
    static constexpr std::string_view kFiles =
        "SELECT receipt_id, json_extract(justification_json, '$.justification.files') FROM policy_ledger\n"
        "          WHERE project_id = ?1 AND json_valid(justification_json)\n"
        "            AND json_type(justification_json, '$.justification.files') = 'object'";
    return rows::select_rows(
        connection, kFiles,
        [](Statement& statement) {
            return rows::step_wrapped<JustificationFilesRow>(statement, [](const Statement& row) {
                rows::RowReader read(row);
                JustificationFilesRow item{read.text(0), read.text(1)};
                return read.finish(std::move(item));
            });
        },
        project_id);
}

}  // namespace kestrune::db::queries
