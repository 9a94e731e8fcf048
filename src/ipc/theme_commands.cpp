// The theme commands: the stored choice in "app-prefs.json", applied to the window `main`.
#include "ipc/command_groups.hpp"

#include "app/preferences.hpp"
#include "services/crash_report/install_id.hpp"

namespace kestrune::ipc {

Outcome set_theme_preference(CommandCall& call) {
    auto preference = call.text("preference");
    if (!preference) return fail(std::move(preference.error()));
    auto& host = call.host();
    // A corrupt file replaced here says reporting is off; the running process follows it.
    auto stored = app::set_theme_preference(
        *preference, [&host](app::ThemePreference theme) { return host.apply_theme(theme); },
        services::crash_report::switch_crash_reporting_off);
    if (!stored) return fail(std::move(stored.error()));
    return json_string(*stored);
}

Outcome get_theme_preference(CommandCall&) { return json_string(app::get_theme_preference()); }

}  // namespace kestrune::ipc
