/*
 * Turns the end of a session into the wait before the next one and keeps the attempt count that
 * wait grows with. `apply_reconnect_policy` settles the count first and hands it to
 * `backoff_delay` for a back-off alone. The wait it returns is undivided: `delay_divisor` only
 * reads the setting.
 */
#include "sync/engine/reconnect.hpp"

#include <algorithm>
#include <limits>

#include "core/env_settings.hpp"

namespace kestrune::sync::engine {

namespace {
constexpr std::uint32_t kMaxExponent = 6;
constexpr std::int64_t kMaxDelaySeconds = 60;
}  // namespace

std::chrono::milliseconds backoff_delay(std::uint32_t attempts, std::mt19937_64& random) {
    // Bounding the exponent keeps the shift defined for a large count: 3 attempts give a cap of
    // 8,000 ms, 6 or more give 64 s, cut to 60,000 ms.
    const std::uint32_t n = std::min(attempts, kMaxExponent);
    const std::int64_t cap_ms = std::min<std::int64_t>(std::int64_t{1} << n, kMaxDelaySeconds) * 1000;
    std::uniform_int_distribution<std::int64_t> draw(0, cap_ms);
    return std::chrono::milliseconds(draw(random));
}

std::optional<std::chrono::milliseconds> apply_reconnect_policy(ReconnectState& state, const EngineDecision& decision,
                                                                std::mt19937_64& random) {
    std::uint32_t base = state.attempts;
    // Worked out before the switch, so `Stop` and `Wait` store the restarted count too; an empty
    // duration leaves the count as it was.
    if (state.last_live_duration && *state.last_live_duration >= kLiveResetsAttempts) base = 0;
    switch (decision.kind) {
        case EngineDecision::Kind::Stop: state.attempts = base; return std::nullopt;
        case EngineDecision::Kind::ReconnectNow: state.attempts = 0; return std::chrono::milliseconds(0);
        case EngineDecision::Kind::Wait: state.attempts = base; return decision.wait;
        case EngineDecision::Kind::Backoff: break;
    }
    // The count stays at its maximum, since a wrap to 0 would make the delays short again.
    state.attempts = base == std::numeric_limits<std::uint32_t>::max() ? base : base + 1;
    return backoff_delay(state.attempts, random);
}

std::uint64_t delay_divisor() {
    return core::env_setting<std::uint64_t>(kDelayDivisorVariable, 1, [](std::string_view text) -> std::optional<std::uint64_t> {
        auto value = core::parse_unsigned_setting(text);
        if (!value || *value == 0) return std::nullopt;
        return value;
    });
}

}  // namespace kestrune::sync::engine
