#include "app/app_state.hpp"

#include "db/connection.hpp"
#include "db/lock_guard.hpp"

namespace kestrune::app {

AppState::AppState() = default;
AppState::~AppState() = default;

bool AppState::admit_hook_event(const std::string& project_id) {
    return admit_hook_event(project_id, std::chrono::steady_clock::now());
}

bool AppState::admit_hook_event(const std::string& project_id, std::chrono::steady_clock::time_point now) {
    using namespace std::chrono;
    constexpr auto kWindow = seconds(1);
    constexpr std::size_t kPruneAbove = 255;
    auto windows = hook_rate_limiter.lock();
    if (!windows) return true;
    auto& map = **windows;
    if (map.size() > kPruneAbove) {
        std::erase_if(map, [&](const auto& entry) { return now - entry.second.start >= kWindow; });
    }
    auto [it, inserted] = map.try_emplace(project_id, HookAdmissionWindow{now, 0});
    auto& window = it->second;
    if (now - window.start >= kWindow) window = HookAdmissionWindow{now, 0};
    if (window.count >= kHookEventsPerWindow) return false;
    ++window.count;
    return true;
}

}  // namespace kestrune::app
