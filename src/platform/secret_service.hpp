// The desktop's Secret Service (org.freedesktop.secrets over the session D-Bus), through libsecret:
// one binary secret per (service, entry), found by the attributes "service" and "username" (the
// entry name) in the default collection, labelled "<entry>.<service>". This is the only file that
// includes libsecret.
//
// Calls block the calling thread on D-Bus; any thread. Errors carry libsecret's text, never the
// secret: kind `unavailable` when no Secret Service answers, `internal` for other failures.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::platform::secret_service {

// True when a Secret Service answers a lookup on the session bus (asked anew on each call).
bool answers();

// The entry's secret, or none when there is no such entry.
Result<std::optional<std::string>> lookup(std::string_view service, std::string_view entry);
// Creates or replaces the entry's secret.
Result<void> store(std::string_view service, std::string_view entry, std::string_view secret);
// Removes the entry; false when there was none.
Result<bool> clear(std::string_view service, std::string_view entry);

}  // namespace kestrune::platform::secret_service
