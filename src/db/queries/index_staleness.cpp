/*
 * Judges how old a project's index is and words the warnings about it. compute_index_staleness
 * combines the newest active stamp with the count of pending changes, and the two warning
 * functions work from its result without touching the database. They tell three cases apart by
 * which optionals are set: no index_as_of means an empty map, a stamp without an age means it
 * couldn't be parsed, and both together mean a dated index.
 */
#include "db/queries/index_staleness.hpp"

#include <fmt/format.h>

#include "db/connection.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace kestrune::db::queries {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

constexpr std::string_view kPendingChanges =
    "SELECT COUNT(*) FROM change_event WHERE project_id = ?1 AND user_action = 'pending'";

Result<std::optional<std::string>> newest_active_stamp(Connection& connection, std::string_view project_id) {
    auto statement = connection.prepare(kNewestActiveNodeSql);
    if (!statement) return fail(statement.error());
    statement->bind_all(project_id);
    auto row = statement->step();
    if (!row) return fail(row.error());
    // No row, a NULL and a blank stamp all come back as none, which the caller reports as an empty
    // map. Trimming is just for the test; the stamp is returned as stored.
    if (!*row || statement->column_is_null(0)) return std::optional<std::string>{};
    std::string stamp = statement->column_text(0);
    if (util::text::trim_unicode(stamp).empty()) return std::optional<std::string>{};
    return std::optional<std::string>{std::move(stamp)};
}

Result<std::int64_t> pending_change_count(Connection& connection, std::string_view project_id) {
    auto statement = connection.prepare(kPendingChanges);
    if (!statement) return fail(statement.error());
    statement->bind_all(project_id);
    auto row = statement->step();
    if (!row) return fail(row.error());
    return *row ? statement->column_int64(0) : 0;
}

}  // namespace

Result<IndexStaleness> compute_index_staleness(Connection& connection, std::string_view project_id,
                                               std::chrono::system_clock::time_point now) {
    IndexStaleness out;
    auto newest = newest_active_stamp(connection, project_id);
    if (!newest) return fail(newest.error());
    out.index_as_of = std::move(*newest);
    auto pending = pending_change_count(connection, project_id);
    if (!pending) return fail(pending.error());
    // Reported for information: pending changes add no reason below, so they don't make the index
    // stale by themselves.
    out.pending_changes = *pending;

    if (!out.index_as_of) {
        out.reasons.emplace_back("map is empty");
    } else if (const auto at = util::time::parse_index_timestamp(*out.index_as_of); !at) {
        out.reasons.emplace_back("index timestamp unreadable");
    } else {
        const std::int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(now - *at).count();
        // Whole days, rounded down: 200000 seconds give 2. A stamp in the future is clamped to 0.
        out.index_age_days = std::max<std::int64_t>(0, seconds / kSecondsPerDay);
        // The threshold is compared in seconds, so the rounding of the day count doesn't affect
        // it.
        if (seconds >= kStaleAfterSeconds) out.reasons.push_back(fmt::format("index is {} days old", *out.index_age_days));
    }
    out.stale = !out.reasons.empty();
    return out;
}

std::string format_index_date(std::string_view stamp) {
    const auto at = util::time::parse_index_timestamp(stamp);
    // An unreadable stamp gives an empty string. The warnings below avoid that case by asking for
    // a date once index_age_days is set, which needs a stamp that parsed.
    return at ? util::time::utc_date_string(*at) : std::string();
}

std::optional<std::string> stale_map_warning(const IndexStaleness& staleness) {
    if (!staleness.stale) return std::nullopt;
    std::string phrase;
    // The order of the tests matters: index_as_of is dereferenced in the next branch, so its
    // absence is handled first.
    if (!staleness.index_as_of) {
        phrase = "map is empty";
    } else if (staleness.index_age_days) {
        phrase = fmt::format("index last updated {} ({} days ago)", format_index_date(*staleness.index_as_of),
                             *staleness.index_age_days);
    } else {
        phrase = "index timestamp unreadable";
    }
    return fmt::format("⚠ Spec map may be stale: {}. Treat suggested starts as hints and verify against the code.",
                       phrase);
}

// Shorter wording of the same three cases, giving the date without the day count. A new case in
// compute_index_staleness needs a branch both here and in stale_map_warning.
std::optional<std::string> stale_spec_map_warning(const IndexStaleness& staleness) {
    if (!staleness.stale) return std::nullopt;
    std::string phrase;
    if (!staleness.index_as_of) {
        phrase = "map is empty";
    } else if (staleness.index_age_days) {
        phrase = fmt::format("index as of {}", format_index_date(*staleness.index_as_of));
    } else {
        phrase = "index timestamp unreadable";
    }
    return fmt::format("⚠ Spec map stale: {} — verify against code; kestrune_declare_intent reports details.", phrase);
}

}  // namespace kestrune::db::queries
