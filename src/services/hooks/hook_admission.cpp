#include "services/hooks/hook_admission.hpp"

namespace kestrune::services::hooks {

namespace {
constexpr std::chrono::seconds kWindow{1};
// Above this many projects, closed windows are dropped so the map cannot grow without bound.
constexpr std::size_t kPruneAbove = 255;
}  // namespace

bool HookAdmission::admit(const std::string& project_id) { return admit(project_id, std::chrono::steady_clock::now()); }

bool HookAdmission::admit(const std::string& project_id, std::chrono::steady_clock::time_point now) {
    auto windows = windows_.lock();
    if (!windows) return true;
    auto& map = **windows;
    if (map.size() > kPruneAbove) {
        std::erase_if(map, [&](const auto& entry) { return now - entry.second.start >= kWindow; });
    }
    auto [it, inserted] = map.try_emplace(project_id, Window{now, 0});
    auto& window = it->second;
    if (now - window.start >= kWindow) window = Window{now, 0};
    if (window.count >= kHookEventsPerWindow) return false;
    ++window.count;
    return true;
}

std::size_t HookAdmission::tracked_projects() { return windows_.lock_ignoring_poison()->size(); }

}  // namespace kestrune::services::hooks
