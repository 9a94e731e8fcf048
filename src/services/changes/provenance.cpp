/*
 * Turns a watched change into the row stored for it, settling its class and its time on the way.
 * The class comes from the change's own text or from its source, and is written back as text
 * through the same table that parses it. Times pass through one whole-number parser, with RFC 3339
 * as the second form, and can also be mapped onto the monotonic clock for comparison with instants
 * taken there. Apart from reading the clocks and one debug log, the functions keep no state.
 */
#include "services/changes/provenance.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>

#include "db/queries/change_events.hpp"
#include "logging/log.hpp"
#include "util/time.hpp"

namespace kestrune::services::changes {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::services::provenance";

// Indexed by the enum's numeric value in both directions, so the order must match ProvenanceClass:
// AgentShell is 2 and gives "agent_shell". Reordering one without the other would silently store
// wrong classes.
constexpr std::array<std::string_view, 8> kTexts = {"legacy",        "agent",   "agent_shell", "vcs",
                                                     "human_unknown", "trailer", "unverified",  "upstream"};

// Years -262144 to 262143, the calendar range change times are read in.
constexpr std::int64_t kMinMillis = -8'334'632'851'200'000;
constexpr std::int64_t kMaxMillis = 8'210'298'412'799'999;

}  // namespace

std::string_view provenance_text(ProvenanceClass cls) { return kTexts[static_cast<std::size_t>(cls)]; }

std::optional<ProvenanceClass> parse_provenance_class(std::string_view text) {
    for (std::size_t i = 0; i < kTexts.size(); ++i) {
        if (kTexts[i] == text) return static_cast<ProvenanceClass>(i);
    }
    return std::nullopt;
}

ProvenanceClass effective_provenance_class(const monitor::WatchedChange& change) {
    const auto fallback =
        change.source == monitor::kSourceGitCommit ? ProvenanceClass::Unverified : ProvenanceClass::HumanUnknown;
    if (!change.provenance_override) return fallback;
    const auto parsed = parse_provenance_class(*change.provenance_override);
    // A text of "legacy" parses, yet is refused like an unknown one, so a new change does not get
    // that class from here.
    if (parsed && *parsed != ProvenanceClass::Legacy) return *parsed;
    logging::debug(kTarget, "invalid provenance_class; using the source default", {{"class", *change.provenance_override}});
    return fallback;
}

namespace {

// A signed decimal whole number that fits 64 bits; a sign alone, an empty text or anything else
// is none.
std::optional<std::int64_t> whole_number(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // Only one sign is stripped, so "+-5" still has a '-' here and is refused.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    // The magnitude is read unsigned so that the most negative value still fits.
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    constexpr auto kMaxMagnitude = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // The negative side reaches one further: 9223372036854775808 is accepted with a minus sign and
    // refused without one.
    if (magnitude > kMaxMagnitude + (negative ? 1 : 0)) return std::nullopt;
    // Negating while unsigned avoids signed overflow: for 5, 0 - 5 wraps to 2^64 - 5, which
    // converts to -5.
    return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

std::optional<UtcTime> millis_in_range(std::int64_t millis) {
    if (millis < kMinMillis || millis > kMaxMillis) return std::nullopt;
    return UtcTime(std::chrono::milliseconds(millis));
}

}  // namespace

std::optional<UtcTime> parse_unix_millis(std::string_view text) {
    const auto millis = whole_number(text);
    if (!millis) return std::nullopt;
    return millis_in_range(*millis);
}

std::optional<UtcTime> parse_change_timestamp(std::string_view text) {
    // A text that is a whole number is settled here, even when out of range; it is not tried as
    // RFC 3339.
    if (const auto millis = whole_number(text)) return millis_in_range(*millis);
    auto read = util::time::read_rfc3339(text);
    if (!read) return std::nullopt;
    return read->utc;
}

// Measures the change's age on the wall clock and counts it back from the monotonic one. The
// result is therefore only as good as the wall clock: if that was adjusted since the change, the
// instant shifts by as much.
std::optional<std::chrono::steady_clock::time_point> instant_of_change_timestamp(std::string_view text) {
    const auto when = parse_change_timestamp(text);
    if (!when) return std::nullopt;
    auto age = std::chrono::system_clock::now() - std::chrono::time_point_cast<std::chrono::system_clock::duration>(*when);
    if (age < std::chrono::system_clock::duration::zero()) age = std::chrono::system_clock::duration::zero();
    const auto now = std::chrono::steady_clock::now();
    const auto steady_age = std::chrono::duration_cast<std::chrono::steady_clock::duration>(age);
    // With the monotonic clock at 3600 s, a change 10 s old gives 3590 s, while one 7200 s old
    // would fall before the origin and gives none.
    if (now.time_since_epoch() < steady_age) return std::nullopt;
    return now - steady_age;
}

namespace {

// When the change was heard, in the stored time form; none when its time is unreadable (the row's
// storing time then stands for it). A commit's record carries the commit's own time, which may lie
// days back (a commit fetched from another clone): the program hears of it as it stores it.
std::optional<std::string> heard_at(const monitor::WatchedChange& change) {
    // Either mark of a commit is enough here, whereas the default class looks at the source alone.
    if (change.git_commit_hash || change.source == monitor::kSourceGitCommit) return util::time::now_rfc3339_millis();
    const auto heard = parse_change_timestamp(change.detected_at);
    if (!heard) return std::nullopt;
    return util::time::format_rfc3339_millis(std::chrono::time_point_cast<util::time::Clock::duration>(*heard));
}

}  // namespace

db::queries::NewChangeEvent change_event_row(const monitor::WatchedChange& change) {
    // The values are matched to the row's fields by position, and many neighbours are of like
    // type, so a swapped pair could compile unnoticed; keep this order in step with
    // NewChangeEvent. For a commit the last value is the current time, so building the row twice
    // can give two different times.
    return {change.project_id,
            change.session_id,
            change.source,
            std::string(monitor::change_type_text(change.change_type)),
            change.file_path,
            change.old_file_path,
            change.git_commit_hash,
            change.git_author,
            change.diff_summary,
            change.diff_stat,
            change.sync_batch_id,
            change.commit_message,
            change.diff_insertions,
            change.diff_deletions,
            std::string(provenance_text(effective_provenance_class(change))),
            change.provenance_ref,
            change.blob_oid,
            change.file_path_raw,
            heard_at(change)};
}

}  // namespace kestrune::services::changes
