// Browser sign-in: the authorization-code flow with PKCE through the developer's default browser
// and a loopback redirect, the code exchange at the provider's token endpoint, the ID-token check,
// and the store of the tokens, which a sign-out during the flow turns into a discard.
//
// One call is one sign-in; it owns everything it makes (secrets, the redirect server) and releases
// it on every way out. Nothing guards against a second sign-in: two overlapping ones each use
// their own port, tab and callback, and the later store wins. Blocks the calling thread for as long
// as the developer takes in the browser (at most the callback wait) plus the exchange; run it on a
// thread of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "services/auth/loopback_redirect.hpp"
#include "services/auth/token_store.hpp"

namespace kestrune::platform {
class Keystore;
}

namespace kestrune::services::auth {

inline constexpr std::string_view kSignInSucceededEvent = "clerk-auth-success";
inline constexpr std::string_view kSignInFailedEvent = "clerk-auth-error";
inline constexpr std::string_view kSignInInterruptedText = "Sign-in was interrupted by a sign-out. Please sign in again.";

// Hands the authorization URL to the default browser; returns once the system took the request.
using OpenBrowser = std::function<Result<void>(const std::string& url)>;
// Sends a window event (name, JSON payload text); failures are the emitter's business.
using EmitEvent = std::function<void(std::string_view event, std::string payload_json)>;

struct SignInSettings {
    std::string frontend_api;  // as configured: nothing added or removed
    std::string client_id;
};

// The redirect URI of a loopback server on `port`: "http://127.0.0.1:<port>/oauth/callback".
std::string loopback_redirect_uri(std::uint16_t port);

// Keeps the tokens of a sign-in whose ID token passed (stores them); its failure ends the sign-in.
using KeepTokens = std::function<Result<void>(const OAuthTokens& tokens)>;

// How long the provider is given to answer the check made before the browser opens.
inline constexpr std::chrono::seconds kProviderCheckLimit{10};

// PKCE material, a check that the provider answers at all (Auth "The sign-in provider did not
// answer: …" when nothing answers within `kProviderCheckLimit`, before any browser opens), redirect
// server, browser, callback, code exchange and ID-token check: the tokens of a finished sign-in, or
// the error that ended it (the server's start error unchanged, `kSignInCancelledText` when `stop`
// was asked to stop during the wait). With `keep`, the tokens are kept before the browser is
// answered, and the browser hears "Signed in" only when that worked; its failure is the result.
Result<OAuthTokens> run_oauth_flow(const SignInSettings& settings, const OpenBrowser& open_browser,
                                   std::chrono::milliseconds callback_wait = kCallbackWait, const KeepTokens& keep = {},
                                   std::stop_token stop = {});

struct SignInServices {
    std::shared_ptr<AuthDb> auth_db;  // null: the store fails with "Auth DB not available"
    const platform::Keystore* keystore = nullptr;
    OpenBrowser open_browser;
    EmitEvent emit;
};

// The whole sign-in as the desktop command runs it, from `captured_epoch` (`SESSION_EPOCH` read
// when the command began, before anything else): reads the settings, runs the flow and stores its
// tokens before the browser is answered, then reads the session back as this run's next caller
// will: a keyring that ended between the key's store and that read leaves the key out of this
// run's reach, so the tokens are sealed once more with a key of this run's own in the file store
// (as a sign-in where the keyring is away does) and read again. `clerk-auth-success` (payload null)
// is sent once the tokens are written and read back; `clerk-auth-error` (payload the error text as a JSON string) for every
// failure of the flow itself. Errors: "Clerk frontend API is not configured" and "OAuth client ID
// is not configured" (no event, nothing started), the flow's error, the store's error (no event),
// and the interruption text when a sign-out came in between (nothing stored, no event). A
// `cancel_sign_ins` or a sign-out ends the wait for the browser at once.
Result<void> sign_in_with_browser(const SignInServices& services, std::uint64_t captured_epoch,
                                  std::chrono::milliseconds callback_wait = kCallbackWait);

// Ends the wait for the browser of every sign-in under way (the page's Cancel; a sign-out).
void cancel_sign_ins();

}  // namespace kestrune::services::auth
