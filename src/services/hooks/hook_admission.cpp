#include "services/hooks/hook_admission.hpp"

#include <algorithm>

namespace kestrune::services::hooks {

namespace {
constexpr double kRate = kHookEventsPerSecond;
constexpr double kCapacity = static_cast<double>(kHookEventsPerSecond) * kHookBacklogSeconds;
// Above this many projects, full buckets (idle for a whole backlog) are dropped so the map cannot
// grow without bound: a new bucket starts full, so dropping one changes nothing.
constexpr std::size_t kPruneAbove = 255;
// Above this many sessions with refusals in one tally, further ones count under their project's
// empty session: the tally stays bounded however many session ids a flood invents.
constexpr std::size_t kRefusalKeysLimit = 1024;

double refilled(double tokens, std::chrono::steady_clock::duration elapsed) {
    const double seconds = std::chrono::duration<double>(elapsed).count();
    return std::min(kCapacity, tokens + std::max(0.0, seconds) * kRate);
}
}  // namespace

HookAdmission::HookAdmission(Clock clock) : clock_(std::move(clock)) {}

bool HookAdmission::admit(const std::string& project_id, std::string_view session_id) {
    const auto now = clock_();
    auto state = state_.lock();
    if (!state) return true;
    auto& buckets = (*state)->buckets;
    if (buckets.size() > kPruneAbove) {
        std::erase_if(buckets, [&](const auto& entry) {
            return refilled(entry.second.tokens, now - entry.second.filled_at) >= kCapacity;
        });
    }
    auto [it, inserted] = buckets.try_emplace(project_id, Bucket{now, kCapacity});
    Bucket& bucket = it->second;
    if (!inserted) {
        bucket.tokens = refilled(bucket.tokens, now - bucket.filled_at);
        bucket.filled_at = std::max(bucket.filled_at, now);
    }
    if (bucket.tokens >= 1.0) {
        bucket.tokens -= 1.0;
        return true;
    }
    auto& refused = (*state)->refused;
    std::pair<std::string, std::string> key{project_id, std::string(session_id)};
    if (!refused.contains(key) && refused.size() >= kRefusalKeysLimit) key.second.clear();
    ++refused[std::move(key)];
    return false;
}

std::vector<HookRefusals> HookAdmission::take_refusals() {
    auto state = state_.lock_ignoring_poison();
    std::vector<HookRefusals> out;
    out.reserve(state->refused.size());
    for (auto& [key, count] : state->refused) out.push_back({key.first, key.second, count});
    state->refused.clear();
    return out;
}

std::size_t HookAdmission::tracked_projects() { return state_.lock_ignoring_poison()->buckets.size(); }

}  // namespace kestrune::services::hooks
