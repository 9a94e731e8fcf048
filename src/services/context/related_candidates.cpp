/*
 * Collects the best-scored candidate per node id and turns a timestamp's date into an age in days.
 * The age is the difference of two day numbers counted from 1970-01-01, one computed from the
 * parsed year, month and day, the other taken from the clock. Nothing here keeps state; the
 * candidate map belongs to the caller.
 */
#include "services/context/related_candidates.hpp"

#include <charconv>
#include <optional>

namespace kestrune::services::context {
namespace {

// An optional '+' and then at least one ASCII digit, nothing else; nullopt on overflow.
template <typename Int>
std::optional<Int> read_decimal(std::string_view piece) {
    // std::from_chars does not accept a leading '+', so it is removed first. Only one is: "++5"
    // fails the digit check below.
    if (piece.starts_with('+')) piece.remove_prefix(1);
    if (piece.empty()) return std::nullopt;
    for (const char c : piece) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    Int value{};
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    return value;
}

// Division in C++ rounds towards zero; this rounds down, so -1 / 400 gives -1 instead of 0.
// January of year 0 needs that, as it counts as year -1 below.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Proleptic Gregorian day number counted from 1970-01-01, years taken from March.
std::int64_t day_number(std::int64_t year, std::int64_t month, std::int64_t day) {
    const std::int64_t y = month < 3 ? year - 1 : year;
    const std::int64_t era = floor_div(y, 400);
    const std::int64_t yoe = y - 400 * era;
    // With March as month 0, a leap day falls at the end of the year and (153 * m + 2) / 5 gives
    // the days before the month: 0 for March, 31 for April, 61 for May. 1970-01-01 becomes year
    // 1969, month 10, and the sum comes to 0.
    const std::int64_t m = month >= 3 ? month - 3 : month + 9;
    return 146097 * era + 365 * yoe + yoe / 4 - yoe / 100 + (153 * m + 2) / 5 + day - 719469;
}

}  // namespace

RelatedCandidate scored_candidate(const db::queries::ContextNode& node, double score) {
    return RelatedCandidate{node.id, node.name, node.type, node.scope_level, node.scope_name, node.content, score};
}

void keep_best_candidate(RelatedCandidates& candidates, RelatedCandidate candidate) {
    const auto found = candidates.find(candidate.id);
    if (found == candidates.end()) {
        // The key is copied before the candidate is moved, since the move may empty its id.
        std::string key = candidate.id;
        candidates.emplace(std::move(key), std::move(candidate));
        return;
    }
    // `>` is false for NaN and for an equal score alike.
    if (candidate.score > found->second.score) found->second = std::move(candidate);
}

std::uint32_t parse_utc_timestamp(std::string_view stamp, std::chrono::system_clock::time_point now) {
    while (stamp.ends_with('Z')) stamp.remove_suffix(1);
    stamp = stamp.substr(0, stamp.find('T'));
    const std::size_t first = stamp.find('-');
    if (first == std::string_view::npos) return kUnreadableStampAgeDays;
    const std::size_t second = stamp.find('-', first + 1);
    // Exactly two dashes are accepted, so a date with a leading minus sign is unreadable too.
    if (second == std::string_view::npos || stamp.find('-', second + 1) != std::string_view::npos) {
        return kUnreadableStampAgeDays;
    }
    const auto year = read_decimal<std::int64_t>(stamp.substr(0, first));
    const auto month = read_decimal<std::uint32_t>(stamp.substr(first + 1, second - first - 1));
    const auto day = read_decimal<std::uint32_t>(stamp.substr(second + 1));
    if (!year || !month || !day) return kUnreadableStampAgeDays;

    const auto since_epoch = std::chrono::floor<std::chrono::days>(now.time_since_epoch()).count();
    // A clock set before 1970 counts as day 0.
    const std::int64_t today = since_epoch < 0 ? 0 : static_cast<std::int64_t>(since_epoch);
    // Past this year every date is in the future, and the day arithmetic below stays in range.
    if (*year > 1'000'000'000) return 0;
    const std::int64_t age = today - day_number(*year, *month, *day);
    return age <= 0 ? 0 : static_cast<std::uint32_t>(age);
}

}  // namespace kestrune::services::context
