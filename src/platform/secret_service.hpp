// The desktop's Secret Service (org.freedesktop.secrets over the session D-Bus), through libsecret:
// one binary secret per (service, entry), found by the attributes "service" and "username" (the
// entry name) in the default collection, labelled "<entry>.<service>". This is the only file that
// includes libsecret.
//
// Every call is bounded in time: it runs on a thread of its own and is cancelled when it has not
// answered within `kCallLimit` (a keyring waiting for the developer behind a prompt, a bus that
// never answers), so no caller ever waits longer. Errors carry libsecret's text, never the secret:
// kind `unavailable` when the Secret Service cannot give an answer (none on the bus, no answer in
// time, no such collection, a prompt dismissed), `internal` for other failures. Any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::platform::secret_service {

inline constexpr std::chrono::seconds kCallLimit{5};

// Why the Secret Service cannot keep secrets without asking anyone, as the developer mends it.
enum class Cause {
    NotRunning,    // nobody serves it on the session bus (no keyring started, or it ended)
    NoCollection,  // it answers, but has no default collection (deleted, or never made)
    Locked,        // its default collection is locked
    Other,         // no answer in time, or an error that says nothing of the above
};
struct Unusable {
    Cause cause = Cause::Other;
    std::string text;  // libsecret's words or ours, for the log
};

// Nothing when the Secret Service can keep secrets without asking anyone: it answers on the
// session bus and has a default collection that is unlocked. Otherwise why not (asked anew on
// each call; nothing is created, unlocked or prompted for).
std::optional<Unusable> unusable();
// The same, asked without what this process learnt of the service before: libsecret keeps the
// service and its collections, with their locked state, from its first use, and a keyring unlocked
// (or started again) since is not seen through them. Only for a run that is not using the service.
std::optional<Unusable> unusable_afresh();

// The entry's secret, or none when there is no such entry.
Result<std::optional<std::string>> lookup(std::string_view service, std::string_view entry);
// Creates or replaces the entry's secret.
Result<void> store(std::string_view service, std::string_view entry, std::string_view secret);

}  // namespace kestrune::platform::secret_service
