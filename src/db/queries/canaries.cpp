/*
 * Keeps canary rows from creation to answer, together with each project's record of what is owed
 * and what to try next. A row is inserted without an answer; it then either receives one through
 * store_canary_answer or collects attempts until count_canary_attempt deletes it. Both paths test
 * that zerk_p is still NULL, so an answered row is not overwritten or dropped by them. Rows handed
 * to callers pass through next_canary, which checks the stored words and parses the path list.
 * Slot rows are created on the first write, and the readers supply defaults until then.
 */
#include "db/queries/canaries.hpp"

#include <fmt/format.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "db/row_id.hpp"
#include "db/rows/collect.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"
#include "util/time.hpp"

namespace kestrune::db::queries {

namespace {

// The order of these columns is a contract with read_raw_canary, which reads them by position. It
// is a macro so that the compiler can join it to the neighbouring string literals in each query.
#define KESTRUNE_CANARY_COLUMNS                                                                          \
    "id, project_id, receipt_id, kind, donor_commit, transplanted_paths_json, zerk_p, process_hit, credits, " \
    "attempts, created_at, tier"

// The kind is a parameter, but there is no test on zerk_p, so canaries still waiting for an answer
// are counted too.
constexpr std::string_view kCountNegative = "SELECT COUNT(*) FROM canary WHERE project_id = ?1 AND kind = ?2";

constexpr std::string_view kLatestJudged = "SELECT " KESTRUNE_CANARY_COLUMNS
                                           " FROM canary WHERE project_id = ?1 AND zerk_p IS NOT NULL "
                                           "ORDER BY created_at DESC, rowid DESC LIMIT ?2";

constexpr std::string_view kProjectAll = "SELECT " KESTRUNE_CANARY_COLUMNS
                                         " FROM canary WHERE project_id = ?1 ORDER BY created_at, rowid";

constexpr std::string_view kGet = "SELECT " KESTRUNE_CANARY_COLUMNS " FROM canary WHERE id = ?1";

constexpr std::string_view kUnanswered = "SELECT " KESTRUNE_CANARY_COLUMNS
                                         " FROM canary WHERE zerk_p IS NULL ORDER BY created_at, rowid LIMIT ?1";

#undef KESTRUNE_CANARY_COLUMNS

// zerk_p, credits and attempts are left out, so a new row takes the table's defaults for them;
// insert_canary sees those values when it reads the row back.
constexpr std::string_view kInsert =
    "INSERT INTO canary (id, project_id, receipt_id, kind, donor_commit, transplanted_paths_json, process_hit, "
    "created_at, tier) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";

// The NULL test on ?3 lets one statement serve both forms: without a bound every judged row
// counts, with one only rows created strictly later.
constexpr std::string_view kCountJudgedPositive =
    "SELECT COUNT(*) FROM canary WHERE project_id = ?1 AND tier = ?2 AND kind = 'positive' AND zerk_p IS NOT NULL "
    "AND (?3 IS NULL OR created_at > ?3)";

// The test on zerk_p in this and the next two statements is what protects an answered canary: a
// late failure cannot count against it or delete it, and a second answer matches no row.
constexpr std::string_view kCountAttempt = "UPDATE canary SET attempts = attempts + 1 WHERE id = ?1 AND zerk_p IS NULL";
constexpr std::string_view kDropExhausted = "DELETE FROM canary WHERE id = ?1 AND zerk_p IS NULL AND attempts >= ?2";
constexpr std::string_view kStoreAnswer = "UPDATE canary SET zerk_p = ?2, credits = ?3 WHERE id = ?1 AND zerk_p IS NULL";

// char(92) is the backslash, so a ledger path stored as src\a.cpp matches src/a.cpp. Only the
// stored side is converted; the caller must pass its path with forward slashes.
constexpr std::string_view kFileLedgered =
    "SELECT 1 FROM write_ledger WHERE project_id = ?1 AND task_id_at_call = ?2 AND kind = 'file' "
    "AND bound_by_confirmation IS NULL AND REPLACE(path, char(92), '/') = ?3 LIMIT 1";

constexpr std::string_view kReadSlots = "SELECT owed, next_kind, checks_seen FROM canary_slots WHERE project_id = ?1";
constexpr std::string_view kReadNextTier = "SELECT next_tier FROM canary_slots WHERE project_id = ?1";
// A payment with no row yet (nothing owed) still records which kind goes next.
constexpr std::string_view kPaySlot =
    "INSERT INTO canary_slots (project_id, owed, next_kind, checks_seen) VALUES (?1, 0, ?2, 0) "
    "ON CONFLICT(project_id) DO UPDATE SET owed = MAX(owed - 1, 0), next_kind = ?2";
// ?2 matters only when the row is new. On a conflict next_tier alone changes, and the existing
// owed, next_kind and checks_seen stay.
constexpr std::string_view kSetNextTier =
    "INSERT INTO canary_slots (project_id, owed, next_kind, checks_seen, next_tier) VALUES (?1, 0, ?2, 0, ?3) "
    "ON CONFLICT(project_id) DO UPDATE SET next_tier = ?3";

std::string debug_quoted(std::string_view text) {
    std::string out;
    util::json::append_quoted(out, text);
    return out;
}

// The NULL test is made on the row itself before the reader is asked for a number, so an absent
// value stays distinct from 0.0.
std::optional<double> optional_real(rows::RowReader& read, const Statement& row, int i) {
    if (row.column_is_null(i)) return std::nullopt;
    return read.real(i);
}

// Reads the columns by position without judging their content: the kind and tier words and the
// JSON text are still unchecked here. transplanted_paths stays empty until canary_from_raw fills
// it.
rows::ReadResult<Canary> read_raw_canary(const Statement& row) {
    rows::RowReader read(row);
    Canary canary;
    canary.id = read.text(0);
    canary.project_id = read.text(1);
    canary.receipt_id = read.text(2);
    canary.kind = read.text(3);
    canary.donor_commit = read.optional_text(4);
    canary.transplanted_paths_json = read.text(5);
    canary.zerk_p = optional_real(read, row, 6);
    canary.process_hit = read.flag(7);
    canary.credits = optional_real(read, row, 8);
    canary.attempts = read.integer(9);
    canary.created_at = read.text(10);
    canary.tier = read.text(11);
    return read.finish(std::move(canary));
}

rows::StepOutcome<Canary, AppError> next_canary(Statement& statement) {
    auto raw = rows::step_wrapped<Canary>(statement, read_raw_canary);
    // A database error and the end of the rows are both passed on unchanged; only a real row goes
    // to the check below.
    if (!raw || !*raw) return raw;
    auto checked = canary_from_raw(std::move(**raw));
    // A row that fails the check becomes an error and is not skipped, so bad stored data does not
    // pass for a shorter list.
    if (!checked) return std::unexpected(std::move(checked.error()));
    return std::optional<Canary>(std::move(*checked));
}

rows::StepOutcome<std::int64_t, AppError> next_count(Statement& statement) {
    return rows::step_wrapped<std::int64_t>(statement, [](const Statement& row) { return rows::read_integer(row, 0); });
}

// Shared ending of the count queries: an error passes through, a missing row counts as 0, and the
// result is kept from going below 0.
Result<std::int64_t> count_of(Result<std::optional<std::int64_t>> count) {
    if (!count) return fail(count.error());
    return std::max<std::int64_t>(count->value_or(0), 0);
}

// Holds the slot row as stored, with next_kind still a word; read_canary_slots turns it into the
// enum and can report an unknown one.
struct SlotsRow {
    std::int64_t owed = 0;
    std::string next_kind;
    std::int64_t checks_seen = 0;
};

rows::StepOutcome<SlotsRow, AppError> next_slots(Statement& statement) {
    return rows::step_wrapped<SlotsRow>(statement, [](const Statement& row) {
        rows::RowReader read(row);
        SlotsRow slots;
        slots.owed = read.integer(0);
        slots.next_kind = read.text(1);
        slots.checks_seen = read.integer(2);
        return read.finish(std::move(slots));
    });
}

rows::StepOutcome<std::string, AppError> next_text(Statement& statement) {
    return rows::step_wrapped<std::string>(statement, [](const Statement& row) { return rows::read_text(row, 0); });
}

// Builds the array text that canary_from_raw later parses: the paths a.c and b.c become
// ["a.c","b.c"], and no paths become []. Quoting goes through the JSON writer so that a quote or
// backslash inside a path does not break the array.
Result<std::string> paths_json(const std::vector<std::string>& paths) {
    std::string out = "[";
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (i > 0) out += ',';
        util::json::append_quoted(out, paths[i]);
    }
    out += ']';
    return out;
}

}  // namespace

std::string_view canary_kind_word(CanaryKind kind) { return kind == CanaryKind::Positive ? "positive" : "negative"; }
std::string_view canary_tier_word(CanaryTier tier) { return tier == CanaryTier::Cross ? "cross" : "same_dir"; }
CanaryKind other_canary_kind(CanaryKind kind) {
    return kind == CanaryKind::Positive ? CanaryKind::Negative : CanaryKind::Positive;
}
CanaryTier other_canary_tier(CanaryTier tier) {
    return tier == CanaryTier::Cross ? CanaryTier::SameDir : CanaryTier::Cross;
}

// The match is exact, including case: "Positive" is an error, not a positive kind. The word is
// quoted in the message so that an empty or odd value stays visible.
Result<CanaryKind> canary_kind_from_word(std::string_view word) {
    if (word == "positive") return CanaryKind::Positive;
    if (word == "negative") return CanaryKind::Negative;
    return fail(AppError::other(fmt::format("unknown canary kind {}", debug_quoted(word))));
}

Result<CanaryTier> canary_tier_from_word(std::string_view word) {
    if (word == "cross") return CanaryTier::Cross;
    if (word == "same_dir") return CanaryTier::SameDir;
    return fail(AppError::other(fmt::format("unknown canary tier {}", debug_quoted(word))));
}

// The checks run in a fixed order (kind, tier, then paths), and the first failure is the one
// returned. The kind and tier stay stored as words; parsing them here only proves them valid.
Result<Canary> canary_from_raw(Canary raw) {
    if (auto kind = canary_kind_from_word(raw.kind); !kind) return fail(kind.error());
    if (auto tier = canary_tier_from_word(raw.tier); !tier) return fail(tier.error());
    auto parsed = util::json::parse(raw.transplanted_paths_json);
    if (!parsed) return fail(AppError(parsed.error()));
    if (!parsed->is_array()) {
        return fail(AppError(core::JsonError{"invalid type: expected a sequence of transplanted paths"}));
    }
    // Starting from an empty list means that passing an already parsed canary through again does
    // not double its paths.
    raw.transplanted_paths.clear();
    for (const auto& path : *parsed) {
        if (!path.is_string()) return fail(AppError(core::JsonError{"invalid type: expected a string path"}));
        raw.transplanted_paths.push_back(path.get<std::string>());
    }
    return raw;
}

Result<Canary> insert_canary(Connection& connection, const NewCanary& canary, CanaryTier tier) {
    auto id = new_row_id(connection);
    if (!id) return fail(id.error());
    auto paths = paths_json(canary.transplanted_paths);
    if (!paths) return fail(paths.error());
    auto inserted = connection.execute(kInsert, *id, canary.project_id, canary.receipt_id, canary_kind_word(canary.kind),
                                       canary.donor_commit, *paths, std::int64_t{canary.process_hit ? 1 : 0},
                                       util::time::now_rfc3339_millis(), canary_tier_word(tier));
    if (!inserted) return fail(inserted.error());
    // The read goes through get_canary, so the returned row has the table's defaults filled in and
    // has passed the same checks as any later read. An id that cannot be found again is reported
    // as an error.
    auto stored = get_canary(connection, *id);
    if (!stored) return fail(stored.error());
    if (!*stored) return fail(AppError::other(fmt::format("canary {} not stored", *id)));
    return std::move(**stored);
}

Result<std::optional<Canary>> get_canary(Connection& connection, std::string_view id) {
    return rows::select_first_row(connection, kGet, next_canary, id);
}

Result<std::int64_t> count_negative_canaries(Connection& connection, std::string_view project_id) {
    return count_of(rows::select_first_row(connection, kCountNegative, next_count, project_id,
                                           canary_kind_word(CanaryKind::Negative)));
}

Result<std::vector<Canary>> list_project_canaries(Connection& connection, std::string_view project_id) {
    return rows::select_rows(connection, kProjectAll, next_canary, project_id);
}

Result<std::vector<Canary>> latest_judged_canaries(Connection& connection, std::string_view project_id,
                                                   std::int64_t limit) {
    return rows::select_rows(connection, kLatestJudged, next_canary, project_id, limit);
}

Result<std::int64_t> count_judged_positive_canaries(Connection& connection, std::string_view project_id,
                                                    const std::optional<std::string>& after) {
    // Stays empty when no limit in time was given, which the query treats as no bound.
    std::optional<std::string> bound;
    if (after) {
        auto read = util::time::read_rfc3339(*after);
        if (!read) {
            return fail(AppError::other(
                fmt::format("{} is not an RFC 3339 timestamp ({}): {}", "after", debug_quoted(*after), read.error().why)));
        }
        // The query compares texts, so an offset has to be removed first: 12:00 at +02:00 must be
        // compared as 10:00 UTC, or it would sort two hours too late against created_at.
        bound = util::time::format_rfc3339_millis(
            std::chrono::time_point_cast<util::time::Clock::duration>(read->utc));
    }
    return count_of(rows::select_first_row(connection, kCountJudgedPositive, next_count, project_id,
                                           canary_tier_word(CanaryTier::SameDir), bound));
}

Result<std::vector<Canary>> list_unanswered_canaries(Connection& connection, std::int64_t limit) {
    return rows::select_rows(connection, kUnanswered, next_canary, limit);
}

Result<void> count_canary_attempt(Connection& connection, std::string_view id, std::int64_t attempt_limit) {
    // Counting comes before the delete so that the current failure is included. With a limit of 3
    // and 2 attempts stored, the update makes it 3 and the delete removes the row in the same
    // call; in the other order the row would survive until the next failure.
    auto counted = connection.execute(kCountAttempt, id);
    if (!counted) return fail(counted.error());
    auto dropped = connection.execute(kDropExhausted, id, attempt_limit);
    if (!dropped) return fail(dropped.error());
    return {};
}

Result<bool> store_canary_answer(Connection& connection, std::string_view id, double zerk_p,
                                 std::optional<double> credits) {
    auto changed = connection.execute(kStoreAnswer, id, zerk_p, credits);
    if (!changed) return fail(changed.error());
    // No changed row is an ordinary outcome, not an error: the canary had its answer already or no
    // longer exists.
    return *changed == 1;
}

Result<bool> canary_file_ledgered(Connection& connection, std::string_view project_id, std::string_view task_id,
                                  std::string_view slashed_path) {
    auto row = connection.query_value(kFileLedgered, project_id, task_id, slashed_path);
    if (!row) return fail(row.error());
    // The query selects a constant, so the presence of a row is the answer and its value is not
    // looked at.
    return row->has_value();
}

Result<CanarySlots> read_canary_slots(Connection& connection, std::string_view project_id) {
    auto row = rows::select_first_row(connection, kReadSlots, next_slots, project_id);
    if (!row) return fail(row.error());
    // A project without a slot row gets the struct's own defaults, and reading does not create the
    // row.
    if (!*row) return CanarySlots{};
    auto kind = canary_kind_from_word((*row)->next_kind);
    if (!kind) return fail(kind.error());
    return CanarySlots{(*row)->owed, *kind, (*row)->checks_seen};
}

Result<CanaryTier> read_next_canary_tier(Connection& connection, std::string_view project_id) {
    auto row = rows::select_first_row(connection, kReadNextTier, next_text, project_id);
    if (!row) return fail(row.error());
    // The default applies only when the row is missing; a stored word that is not a known tier is
    // an error.
    if (!*row) return CanaryTier::SameDir;
    return canary_tier_from_word(**row);
}

Result<void> pay_canary_slot(Connection& connection, std::string_view project_id, CanaryKind next_kind) {
    // Paying lowers owed by one and stops at 0: 2 becomes 1, and 0 stays 0. The next kind is set
    // in either case, and checks_seen is left as it was.
    auto paid = connection.execute(kPaySlot, project_id, canary_kind_word(next_kind));
    if (!paid) return fail(paid.error());
    return {};
}

Result<void> set_next_canary_tier(Connection& connection, std::string_view project_id, CanaryTier next_tier) {
    // The negative word only fills next_kind when this call creates the slot row; a project that
    // already has one keeps its kind.
    auto set = connection.execute(kSetNextTier, project_id, canary_kind_word(CanaryKind::Negative),
                                  canary_tier_word(next_tier));
    if (!set) return fail(set.error());
    return {};
}

}  // namespace kestrune::db::queries
