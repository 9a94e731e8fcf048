// What one session of a sync engine decides, the counters an engine keeps across sessions, and the
// reconnect policy with its randomised exponential back-off.
//
// `Backoff` raises `attempts` before the delay is drawn, so the first back-off after a fresh start
// draws from 0 to 2,000 ms; the cap is min(2^min(attempts, 6), 60) s and every whole millisecond
// from 0 to the cap is equally likely. A session that stayed live for 30 s or more starts the count
// again. `ReconnectNow` clears it; `Wait` keeps it.
//
// KESTRUNE_SYNC_DELAY_DIVISOR (a whole number, default 1) divides every wait between sessions
// (back-off and the revoked wait), so tests see the policy's shape in milliseconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <map>
#include <string>
#include <random>
#include <string_view>

namespace kestrune::sync::engine {

inline constexpr std::string_view kDelayDivisorVariable = "KESTRUNE_SYNC_DELAY_DIVISOR";
inline constexpr std::chrono::seconds kRevokedWait{300};
inline constexpr std::chrono::seconds kLiveResetsAttempts{30};

struct EngineDecision {
    enum class Kind : std::uint8_t { Wait, Stop, ReconnectNow, Backoff };
    Kind kind = Kind::Backoff;
    std::chrono::milliseconds wait{0};  // Wait only
    bool terminal = false;              // Stop only: the room said this client must be updated

    static EngineDecision wait_for(std::chrono::milliseconds d) { return {Kind::Wait, d, false}; }
    static EngineDecision stop(bool terminal) { return {Kind::Stop, {}, terminal}; }
    static EngineDecision reconnect_now() { return {Kind::ReconnectNow, {}, false}; }
    static EngineDecision backoff() { return {Kind::Backoff, {}, false}; }
    bool operator==(const EngineDecision&) const = default;
};

struct ReconnectState {
    std::uint32_t attempts = 0;
    std::uint32_t refresh_streak = 0;
    std::uint32_t reconnect_streak = 0;
    std::uint32_t not_enrolled_streak = 0;
    // Set by a session whose live phase ran; emptied before every session.
    std::optional<std::chrono::milliseconds> last_live_duration;
    // The last session backed off: the next one keeps a stored "offline" until the room answers
    // its upgrade, since a gateway that holds the connection unanswered has not let it sync.
    bool backed_off = false;
    // Set when another device's operation arrived damaged in this session (a copy the room holds
    // intact may verify): the session ends so that the next hello asks the room again. What is
    // asked for is held in the database (held_ops.hpp); each op id is asked for once, and a
    // second damaged copy is final.
    std::optional<std::int64_t> refetch_from;
    // The next hello also asks the room again for the predecessors of what has been held past a
    // refetch round: at the engine's first session, and after the user asked the room again.
    bool ask_for_held = true;
    // A snapshot request of the room this device had not reached when its session ended: a later
    // session answers it once it has (live_context.hpp).
    std::optional<std::int64_t> snapshot_request_upto;
};

// At most this many damaged operations wait for the room's copy at once.
inline constexpr std::size_t kMaxRefetchedOps = 64;

// A delay from 0 to the cap of `attempts`, inclusive.
std::chrono::milliseconds backoff_delay(std::uint32_t attempts, std::mt19937_64& random);

// Applies the decision to the counters: none for `Stop`, else how long to wait before the next
// session (zero for `ReconnectNow`), before the delay divisor.
std::optional<std::chrono::milliseconds> apply_reconnect_policy(ReconnectState& state, const EngineDecision& decision,
                                                                std::mt19937_64& random);

// The divisor setting read now; 1 when unset or not a whole number above 0.
std::uint64_t delay_divisor();

}  // namespace kestrune::sync::engine
