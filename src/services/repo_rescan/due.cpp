/*
 * Works out from a cadence, a last scan and a given time whether a project is due, in which order
 * due projects run and when the next scan falls. The caller passes `now`; no clock is read here.
 * rescan_interval supplies the length that both the due rule and the next due time build on.
 */
#include "services/repo_rescan/due.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "util/time.hpp"

namespace kestrune::services::repo_rescan {

namespace {

constexpr std::chrono::seconds kDay{86'400};

struct CadenceName {
    RescanCadence cadence;
    std::string_view text;
};
// Read in both directions, text to value and back. A new cadence needs an entry here and a case in
// rescan_interval; without them its text falls back to "manual" and it has no interval.
constexpr std::array<CadenceName, 4> kCadences{{
    {RescanCadence::Manual, "manual"},
    {RescanCadence::Daily, "daily"},
    {RescanCadence::Weekly, "weekly"},
    {RescanCadence::Monthly, "monthly"},
}};

// Never scanned first, then the oldest scan; ties by the id's bytes (std::string compares as
// unsigned bytes, a prefix first).
bool goes_before(const RescanCandidate& a, const RescanCandidate& b) {
    // Past this line both sides have a scan time or neither has, so the next line may dereference
    // b after testing a alone.
    if (a.last_full_scan.has_value() != b.last_full_scan.has_value()) return !a.last_full_scan.has_value();
    if (a.last_full_scan && *a.last_full_scan != *b.last_full_scan) return *a.last_full_scan < *b.last_full_scan;
    return a.project_id < b.project_id;
}

}  // namespace

std::string_view rescan_cadence_text(RescanCadence cadence) {
    for (const auto& entry : kCadences) {
        if (entry.cadence == cadence) return entry.text;
    }
    return "manual";
}

Result<RescanCadence> parse_rescan_cadence(std::string_view text) {
    for (const auto& entry : kCadences) {
        if (entry.text == text) return entry.cadence;
    }
    return fail(AppError::other(fmt::format("unknown repo_rescan_cadence {}", text)));
}

std::optional<std::chrono::seconds> rescan_interval(RescanCadence cadence) {
    switch (cadence) {
        case RescanCadence::Manual: return std::nullopt;
        case RescanCadence::Daily: return kDay;
        case RescanCadence::Weekly: return 7 * kDay;
        case RescanCadence::Monthly: return 30 * kDay;
    }
    return std::nullopt;
}

bool is_rescan_due(const RescanCandidate& candidate, Clock::time_point now) {
    const auto interval = rescan_interval(candidate.cadence);
    if (!interval) return false;
    if (!candidate.last_full_scan) return true;
    if (*candidate.last_full_scan > now) return false;
    // Part seconds do not count: for a daily cadence 86,399.9 s floors to 86,399 and is not due,
    // while 86,400 s is.
    return std::chrono::floor<std::chrono::seconds>(now - *candidate.last_full_scan) >= *interval;
}

std::vector<RescanCandidate> due_in_rescan_order(std::vector<RescanCandidate> candidates, Clock::time_point now) {
    std::erase_if(candidates, [now](const RescanCandidate& candidate) { return !is_rescan_due(candidate, now); });
    std::stable_sort(candidates.begin(), candidates.end(), goes_before);
    return candidates;
}

std::optional<Clock::time_point> next_rescan_due(RescanCadence cadence, std::optional<Clock::time_point> last,
                                                 Clock::time_point now) {
    const auto interval = rescan_interval(cadence);
    if (!interval) return std::nullopt;
    if (!last) return now;
    // Timestamps the program writes are far from the clock's limits; a stored one near them is
    // held there rather than wrapped.
    const auto step = std::chrono::duration_cast<Clock::duration>(*interval);
    // The test subtracts from the maximum because adding first could already overflow. Daily with
    // a scan 20 hours ago gives a time 4 hours ahead; with one 30 hours ago the sum lies in the
    // past and `now` is returned.
    const auto due = *last > Clock::time_point::max() - step ? Clock::time_point::max() : *last + step;
    return std::max(due, now);
}

std::optional<Clock::time_point> latest_scan_time(const std::vector<std::string>& generated_at) {
    std::optional<Clock::time_point> latest;
    for (const auto& text : generated_at) {
        const auto when = util::time::parse_rfc3339(text);
        if (when && (!latest || *when > *latest)) latest = when;
    }
    return latest;
}

}  // namespace kestrune::services::repo_rescan
