/*
 * Decides which kept packets of a project are deleted, and how often that is decided. The
 * throttled entry point asks the in-process table whether a pass is due, runs the pass with the
 * standard cap, and records the time only on success. The pass reads cited hashes, total bytes and
 * deletion candidates, picks what goes in one walk, then deletes it. A second in-process table
 * keeps the over-cap warning from repeating on each pass.
 */
#include "services/judgement/packet_store.hpp"

#include <fmt/format.h>

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "db/queries/zerk_packets.hpp"
#include "logging/log.hpp"
#include "util/time.hpp"

namespace kestrune::services::judgement {

namespace {

using Clock = util::time::Clock;

constexpr std::string_view kPruneTarget = "kestrune_lib::db::zerk_packet_prune";
constexpr auto kStaleAfter = std::chrono::hours(24 * 90);
constexpr auto kFreshFor = std::chrono::hours(1);
constexpr auto kPassInterval = std::chrono::seconds(3600);

// The process-wide throttle: project id -> when its last successful pass ran.
struct PruneTimes {
    std::mutex mutex;
    std::map<std::string, Clock::time_point, std::less<>> last_pass;
};
PruneTimes& prune_times() {
    static PruneTimes times;
    return times;
}

// Projects warned about being over the cap and not since found within it.
struct OverCapWarnings {
    std::mutex mutex;
    std::set<std::string, std::less<>> projects;
};
OverCapWarnings& over_cap_warnings() {
    static OverCapWarnings warnings;
    return warnings;
}

// Turns the caller's text into a time point at the system's clock precision; malformed text
// becomes an invalid-input error that names the value and the reason.
Result<Clock::time_point> read_now(std::string_view now) {
    auto when = util::time::read_rfc3339(now);
    if (!when) {
        return fail(AppError::invalid(fmt::format("{} is not an RFC 3339 timestamp ({}): {}", "zerk_packet.now", now,
                                                  when.error().why)));
    }
    return std::chrono::time_point_cast<Clock::duration>(when->utc);
}

// A project with no recorded pass is due at once. Otherwise the age is floored to whole seconds:
// 3599.9 s counts as 3599 and is not due, 3600.0 s is. A `now` earlier than the recorded pass
// gives a negative age, so it is not due either.
bool pass_due(std::string_view project_id, Clock::time_point now) {
    auto& times = prune_times();
    std::lock_guard lock(times.mutex);
    auto last = times.last_pass.find(project_id);
    if (last == times.last_pass.end()) return true;
    return std::chrono::floor<std::chrono::seconds>(now - last->second) >= kPassInterval;
}

void record_pass(std::string_view project_id, Clock::time_point now) {
    auto& times = prune_times();
    std::lock_guard lock(times.mutex);
    times.last_pass.insert_or_assign(std::string(project_id), now);
}

// Warns once when a project goes over the cap and stays silent until a pass finds it within the
// cap again, which removes the entry and arms the warning for the next time.
void note_cap(std::string_view project_id, std::int64_t total, std::uint64_t cap) {
    auto& warnings = over_cap_warnings();
    std::lock_guard lock(warnings.mutex);
    if (total <= static_cast<std::int64_t>(cap)) {
        if (auto found = warnings.projects.find(project_id); found != warnings.projects.end()) warnings.projects.erase(found);
        return;
    }
    // `second` is false when the project was already in the set, meaning the warning has been
    // given.
    if (!warnings.projects.emplace(project_id).second) return;
    logging::warn(kPruneTarget,
                  "zerk packets that cannot be pruned (referenced or just written) exceed the per-project cap; keeping them",
                  {{"project_id", project_id}, {"total", total}, {"cap", cap}});
}

}  // namespace

Result<std::uint64_t> run_packet_retention(db::Connection& connection, std::string_view project_id,
                                           std::string_view now, std::uint64_t cap_bytes) {
    auto at = read_now(now);
    if (!at) return fail(std::move(at.error()));
    // These bounds are compared with stored times as text, which orders by time only while both
    // sides share the same timestamp form.
    const std::string stale_before = util::time::format_rfc3339_millis(*at - kStaleAfter);
    const std::string fresh_before = util::time::format_rfc3339_millis(*at - kFreshFor);

    auto cited_rows = db::queries::cited_packet_hashes(connection, project_id);
    if (!cited_rows) return fail(std::move(cited_rows.error()));
    const std::unordered_set<std::string> cited(cited_rows->begin(), cited_rows->end());
    auto total = db::queries::kept_packet_bytes(connection, project_id);
    if (!total) return fail(std::move(total.error()));
    auto candidates = db::queries::packets_used_before(connection, project_id, fresh_before);
    if (!candidates) return fail(std::move(candidates.error()));

    // Byte totals are signed, so a cap beyond INT64_MAX is clamped; a plain cast would make it
    // negative and put every total over it.
    const auto cap = static_cast<std::int64_t>(std::min<std::uint64_t>(cap_bytes, INT64_MAX));
    std::vector<std::string> doomed;
    // Walks in the order the query gives, which decides who goes first under the cap. With cap
    // 200, total 260 and fresh-enough packets of 50, 30 and 20 bytes, the first two go (210, then
    // 180) and the third stays.
    for (auto& packet : *candidates) {
        // A skipped packet's bytes stay in the total, so cited packets still use up the cap.
        if (cited.contains(packet.packet_hash)) continue;
        if (packet.last_used_at < stale_before || *total > cap) {
            *total -= packet.bytes;
            doomed.push_back(std::move(packet.packet_hash));
        }
    }
    // The total is now what remains once the doomed packets are gone, so a warning here means
    // pruning alone could not get under the cap.
    note_cap(project_id, *total, cap_bytes);

    auto deleted = db::queries::delete_zerk_packets(connection, project_id, doomed);
    if (!deleted) return fail(std::move(deleted.error()));
    return static_cast<std::uint64_t>(*deleted);
}

Result<std::optional<std::uint64_t>> prune_zerk_packets(db::Connection& connection, std::string_view project_id,
                                                        std::string_view now) {
    auto at = read_now(now);
    if (!at) return fail(std::move(at.error()));
    if (!pass_due(project_id, *at)) return std::optional<std::uint64_t>{};
    auto deleted = run_packet_retention(connection, project_id, now, kPacketStoreCapBytes);
    if (!deleted) return fail(std::move(deleted.error()));
    // Stores the caller's `now`, not the time the pass ended, so the next hour is counted from
    // that value.
    record_pass(project_id, *at);
    return std::optional<std::uint64_t>{*deleted};
}

}  // namespace kestrune::services::judgement
