// Desktop notifications on Linux: org.freedesktop.Notifications over the session D-Bus (sd-bus).
// Notification servers may read markup and links in the body, and bodies here quote what agents
// ran, so title and body go out with '&', '<' and '>' escaped and no actions or links.
//
// One short-lived bus connection per notification; any thread. No session bus (headless runs,
// services, CI) is not an error: the caller is told the notification was not shown.
#pragma once

#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::platform {

// '&', '<', '>' as entities; everything else as it is.
std::string escape_notification_markup(std::string_view text);

// Shows the notification; false when there was no session bus to show it on.
// Other failures (no notification server, a refused call) come back as errors.
Result<bool> show_desktop_notification(std::string_view title, std::string_view body);

}  // namespace kestrune::platform
