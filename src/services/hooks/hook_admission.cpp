#include "services/hooks/hook_admission.hpp"

#include <algorithm>

namespace kestrune::services::hooks {

namespace {
constexpr double kRate = kHookEventsPerSecond;
constexpr double kCapacity = static_cast<double>(kHookEventsPerSecond) * kHookBacklogSeconds;
// Above this many projects, idle ones with full buckets are dropped so the map cannot grow without
// bound: new buckets start full, so dropping them changes nothing.
constexpr std::size_t kPruneAbove = 255;
// Above this many sessions of one project, idle full ones are dropped (and the bound doubles until
// the next drop, so that a flood of new ids does not make every call walk the map); past the hard
// bound a project's further sessions count as its nameless session.
constexpr std::size_t kSessionsPruneAbove = 255;
constexpr std::size_t kSessionsHardLimit = 4096;
// A bucket dropped is made again as new, and a new session is not settled: only a session idle
// for a whole backlog is dropped.
constexpr std::chrono::seconds kIdleBeforeDropped{kHookBacklogSeconds};
// Above this many sessions with refusals in one tally, further ones count under their project's
// empty session: the tally stays bounded however many session ids a flood invents.
constexpr std::size_t kRefusalKeysLimit = 1024;

// A session is quiet while it sends at most half the session rate: its quiet meter, a bucket that
// refills at that rate and holds a backlog of it, is short of at most ten calls (a burst of calls
// that waited on a slow answer is forgiven). A session sending faster than 35 calls a second falls
// below that before it is settled, one sending faster than half the rate within seconds, and a
// stall of a second that paused a flood refills none of its meters far enough to make it quiet.
constexpr double kQuietRate = kRate / 2;
constexpr double kQuietCapacity = kQuietRate * kHookBacklogSeconds;
constexpr double kQuietTokens = kQuietCapacity - 10;

using TimePoint = std::chrono::steady_clock::time_point;

template <typename Bucket>
void refill(Bucket& bucket, TimePoint now, double rate = kRate, double capacity = kCapacity) {
    const double seconds = std::chrono::duration<double>(now - bucket.filled_at).count();
    bucket.tokens = std::min(capacity, bucket.tokens + std::max(0.0, seconds) * rate);
    bucket.filled_at = std::max(bucket.filled_at, now);
}

template <typename Bucket>
bool take(Bucket& bucket) {
    if (bucket.tokens < 1.0) return false;
    bucket.tokens -= 1.0;
    return true;
}

using Tally = std::map<std::pair<std::string, std::string>, std::uint64_t>;

void add_to(Tally& tally, std::string_view project_id, std::string_view session_id, std::uint64_t count) {
    std::pair<std::string, std::string> key{std::string(project_id), std::string(session_id)};
    if (!tally.contains(key) && tally.size() >= kRefusalKeysLimit) key.second.clear();
    tally[std::move(key)] += count;
}

std::vector<HookRefusals> take_all(Tally& tally) {
    std::vector<HookRefusals> out;
    out.reserve(tally.size());
    for (auto& [key, count] : tally) out.push_back({key.first, key.second, count});
    tally.clear();
    return out;
}

template <typename Bucket>
bool full_at(const Bucket& bucket, TimePoint now) {
    Bucket copy = bucket;
    refill(copy, now);
    return copy.tokens >= kCapacity;
}
}  // namespace

HookAdmission::HookAdmission(Clock clock) : clock_(std::move(clock)) {}

bool HookAdmission::admit(const std::string& project_id, std::string_view session_id) {
    const auto now = clock_();
    auto state = state_.lock();
    if (!state) return true;
    auto& projects = (*state)->projects;
    if (projects.size() > kPruneAbove) {
        std::erase_if(projects, [&](const auto& entry) {
            const Project& p = entry.second;
            return now - p.last_seen >= kIdleBeforeDropped && full_at(p.pool, now) && full_at(p.reserve, now);
        });
    }
    const Bucket full{now, kCapacity};
    auto [found, inserted] = projects.try_emplace(project_id, Project{full, full, now, {}, kSessionsPruneAbove});
    Project& project = found->second;
    project.last_seen = now;
    refill(project.pool, now);
    refill(project.reserve, now);

    auto& sessions = project.sessions;
    if (sessions.size() > project.prune_sessions_above) {
        std::erase_if(sessions, [&](const auto& entry) {
            return now - entry.second.last_seen >= kIdleBeforeDropped && full_at(entry.second.bucket, now);
        });
        project.prune_sessions_above = std::max(kSessionsPruneAbove, sessions.size() * 2);
    }
    std::string_view metered = session_id;
    if (!sessions.contains(metered) && sessions.size() >= kSessionsHardLimit) metered = {};
    auto at = sessions.find(metered);
    if (at == sessions.end()) {
        at = sessions.emplace(std::string(metered), Session{full, Bucket{now, kQuietCapacity}, now, now}).first;
    }
    Session& session = at->second;
    session.last_seen = now;
    refill(session.bucket, now);
    refill(session.quiet, now, kQuietRate, kQuietCapacity);

    // The session's own buckets meter every call it sends, admitted or not.
    const bool within_own_rate = take(session.bucket);
    take(session.quiet);
    const bool settled_and_quiet = now - session.first_seen >= kSettledAfter && session.quiet.tokens >= kQuietTokens;
    if (within_own_rate && (take(project.pool) || (settled_and_quiet && take(project.reserve)))) return true;

    add_to((*state)->refused, project_id, session_id, 1);
    return false;
}

bool HookAdmission::has_room(const std::string& project_id, std::string_view session_id, double spare) {
    const auto now = clock_();
    auto state = state_.lock();
    if (!state) return true;
    const auto& projects = (*state)->projects;
    const auto project = projects.find(project_id);
    if (project == projects.end()) return true;
    const auto room = [&](Bucket bucket) {
        refill(bucket, now);
        return bucket.tokens >= spare + 1.0;
    };
    if (!room(project->second.pool)) return false;
    const auto session = project->second.sessions.find(session_id);
    return session == project->second.sessions.end() || room(session->second.bucket);
}

void HookAdmission::count_refusals(const std::vector<HookRefusals>& refusals) {
    auto state = state_.lock_ignoring_poison();
    for (const auto& counted : refusals) add_to(state->refused, counted.project_id, counted.session_id, counted.count);
}

std::vector<HookRefusals> HookAdmission::take_refusals() { return take_all(state_.lock_ignoring_poison()->refused); }

void HookAdmission::count_lost(const std::string& project_id, std::string_view session_id) {
    add_to(state_.lock_ignoring_poison()->lost, project_id, session_id, 1);
}

void HookAdmission::count_lost(const std::vector<HookRefusals>& lost) {
    auto state = state_.lock_ignoring_poison();
    for (const auto& counted : lost) add_to(state->lost, counted.project_id, counted.session_id, counted.count);
}

std::vector<HookRefusals> HookAdmission::take_lost() { return take_all(state_.lock_ignoring_poison()->lost); }

std::size_t HookAdmission::tracked_projects() { return state_.lock_ignoring_poison()->projects.size(); }

}  // namespace kestrune::services::hooks
