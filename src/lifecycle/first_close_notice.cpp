/*
 * Shows a desktop notice the first time the window is closed and records in the preferences that
 * it was shown. The work runs on a detached thread, so the close does not wait for it, and every
 * failure is logged and dropped.
 */
#include "lifecycle/first_close_notice.hpp"

#include <string>
#include <thread>

#include <pthread.h>

#include "app/preferences.hpp"
#include "logging/log.hpp"
#include "platform/desktop_notifier.hpp"
#include "startup/app_state_assembly.hpp"

namespace kestrune::lifecycle {

namespace {
constexpr const char* kTarget = "kestrune_lib::lifecycle";
}  // namespace

std::string_view first_close_body(CloseOutcome outcome) {
    return outcome == CloseOutcome::Minimised ? kFirstCloseMinimisedBody : kFirstCloseBody;
}

void run_first_close_notice(std::string_view identifier, CloseOutcome outcome, const NoticeSender& send) {
    auto folder = startup::app_data_dir(identifier);
    if (!folder) {
        logging::warn(kTarget, "app_data_dir unavailable; skipping first-close notice", {{"error", folder.error().to_string()}});
        return;
    }
    // Held from the read to the write, across the sending too, so two closes in quick succession
    // cannot both find the flag unset.
    auto guard = app::PREFS_LOCK.lock_ignoring_poison();
    auto prefs = app::read_app_prefs(*folder);
    if (!prefs) {
        // A corrupt file is left for the theme store to replace; this notice is not worth a reset.
        logging::warn(kTarget, "read app-prefs failed; skipping first-close notice", {{"error", prefs.error().text}});
        return;
    }
    if (prefs->first_close_notified) return;
    auto shown = send(kFirstCloseTitle, first_close_body(outcome));
    // An error and a plain false both leave the flag unset.
    if (!shown || !*shown) {
        logging::debug(kTarget, "first-close notice not shown; it is tried again at the next close",
                       {{"error", shown ? std::string("no session bus") : shown.error().to_string()}});
        return;
    }
    // Set only after the notice was shown. If the write then fails, the notice can appear again.
    prefs->first_close_notified = true;
    if (auto written = app::write_app_prefs(*folder, *prefs); !written) {
        logging::warn(kTarget, "persisting first_close_notified failed", {{"error", written.error().to_string()}});
    }
}

void show_first_close_notice(shell::Shell& shell, CloseOutcome outcome) {
    // The thread may outlive this call, so it owns a copy of the identifier and keeps no reference
    // to `shell`.
    std::thread([identifier = std::string(shell.context().config.identifier), outcome] {
        // Linux allows 15 characters in a thread name, and this one uses all 15.
        pthread_setname_np(pthread_self(), "kestrune-notice");
        run_first_close_notice(identifier, outcome, platform::show_desktop_notification);
    }).detach();
}

}  // namespace kestrune::lifecycle
