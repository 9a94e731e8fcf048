// The hook recorder's admission: token buckets that measure the rate agents send at, per project
// and, inside each project, per agent session.
//
// Each session has a bucket of its own that refills at `kHookEventsPerSecond` and holds at most
// `kHookBacklogSeconds` of them: no one session sends faster than that. Its calls then draw on the
// project's pool, a bucket of the same size, so the project's calls are held to the same rate.
// Calls that waited out a stall of the disk or the machine and then arrive back to back are let
// through while the backlog is a few seconds long; a runaway that keeps sending faster is held to
// the rate once its bucket is empty.
//
// The hook routes take any session id, so a flood may come as many made-up sessions that drain
// the pool. A session that has been seen for `kSettledAfter` and sends at most half the session
// rate is not held back by them: when the pool is empty its calls draw on the project's reserve, a
// second bucket of the pool's size that only such quiet sessions use. A session sending well
// above half the session rate is found out before it is settled and never reaches the reserve
// (one just above half the rate within seconds), so the project's genuine sessions
// keep their record while others flood it; the project's calls stay at most twice the rate. (Many
// made-up sessions each sending slowly can still share the reserve among them.)
//
// Every refused call is counted per project and agent session until `take_refusals` hands the
// counts on (the reporter logs and stores them: hook_drop_report.hpp), so no call is lost unseen.
// The calls it admitted that the database then could not store (a full disk) are counted beside
// them (`count_lost`): said by the intake itself where they were lost, and stored with them.
// Memory stays bounded however many projects or session ids the callers invent: idle full buckets
// are dropped, and past a bound a project's further sessions share its nameless session's bucket.
// Safe to call from any thread; a poisoned bucket map refuses nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/poison_mutex.hpp"

namespace kestrune::services::hooks {

inline constexpr std::uint32_t kHookEventsPerSecond = 50;
inline constexpr std::uint32_t kHookBacklogSeconds = 3;
inline constexpr std::chrono::seconds kSettledAfter{1};

// Refused calls of one session of one project (an empty session: calls that named none).
struct HookRefusals {
    std::string project_id;
    std::string session_id;
    std::uint64_t count = 0;
    bool operator==(const HookRefusals&) const = default;
};

class HookAdmission {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // `clock` is asked once per call (tests pass one they move by hand).
    explicit HookAdmission(Clock clock = std::chrono::steady_clock::now);

    // True when the call is admitted; a refusal is counted under `session_id`.
    bool admit(const std::string& project_id, std::string_view session_id = {});
    // Whether a call of the session would be admitted with `spare` calls' room left in both its
    // session's bucket and its project's pool; takes nothing and counts nothing. Lets a sender
    // that can wait (the calls the start queued) use only what the live callers leave.
    bool has_room(const std::string& project_id, std::string_view session_id, double spare);
    // Adds refusals counted elsewhere (the start's queue, before this intake served) to the tally.
    void count_refusals(const std::vector<HookRefusals>& refusals);
    // The refusals counted since the last take, by project then session; the tally starts again.
    std::vector<HookRefusals> take_refusals();
    // Admitted calls whose rows the database did not take, counted on their sessions as refusals
    // are but already said (and the counts a report could not store, kept for the next one).
    void count_lost(const std::string& project_id, std::string_view session_id);
    void count_lost(const std::vector<HookRefusals>& lost);
    // The lost calls counted since the last take; the tally starts again.
    std::vector<HookRefusals> take_lost();
    // How many projects have buckets in memory.
    std::size_t tracked_projects();

private:
    struct Bucket {
        std::chrono::steady_clock::time_point filled_at;
        double tokens = 0;
    };
    struct Session {
        Bucket bucket;
        Bucket quiet;  // the rate it sends at, against half the session rate
        std::chrono::steady_clock::time_point first_seen;
        std::chrono::steady_clock::time_point last_seen;
    };
    struct Project {
        Bucket pool;
        Bucket reserve;
        std::chrono::steady_clock::time_point last_seen;
        std::map<std::string, Session, std::less<>> sessions;
        std::size_t prune_sessions_above = 0;
    };
    struct State {
        std::map<std::string, Project> projects;
        std::map<std::pair<std::string, std::string>, std::uint64_t> refused;
        std::map<std::pair<std::string, std::string>, std::uint64_t> lost;
    };
    Clock clock_;
    core::PoisonMutex<State> state_;
};

}  // namespace kestrune::services::hooks
