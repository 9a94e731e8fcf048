// The redirect target of one browser sign-in: a small HTTP server on 127.0.0.1 that takes the
// provider's redirect to GET /oauth/callback, checks the returned state against the one this
// sign-in published, hands the first good outcome to the waiting sign-in and answers the browser
// with one of three fixed pages.
//
// Ports come from a fixed list tried in order (53682 to 53686 by default), never one the system
// picks: the provider only redirects to addresses registered in advance. Every sign-in starts its
// own server and nothing is shared between sign-ins or with the local API.
//
// The state is compared in constant time after the length check, so the answer's timing tells a
// page that guesses nothing about how much of it was right. A wrong or missing state is answered
// 400 and logged at WARN with only the event name: neither state, nor any other member of the
// query, ever reaches a log or a page. The server keeps waiting for the right one.
//
// Lifetime: the handle owns the server. `wait_for_callback` closes the listener as soon as an
// outcome arrived; releasing the handle wakes callbacks still waiting for the state (400), and
// stops the server once the answers under way had their moment to reach the browser: the release
// waits for that (a quarter second after the last answer at most, unless a handler is stuck, two
// seconds at most).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::services::auth {

inline constexpr std::uint16_t kFirstLoopbackPort = 53682;
inline constexpr std::size_t kLoopbackPortCount = 5;
inline constexpr std::string_view kCallbackPath = "/oauth/callback";
// How long a callback waits for the expected state, and a sign-in for its callback.
inline constexpr std::chrono::seconds kCallbackWait{300};
// How long the browser's answer waits for the sign-in to store its session (see `answer_after_store`).
inline constexpr std::chrono::seconds kStoreAnswerWait{60};

inline constexpr std::string_view kSignInCancelledText = "Sign-in was cancelled.";

// The browser's pages: one line each, no trailing newline.
extern const std::string_view kSignedInPage;
extern const std::string_view kSignInFailedPage;
extern const std::string_view kInvalidSignInLinkPage;

class LoopbackServer {
public:
    // Binds the first free port of `ports` (empty: 53682 to 53686) on 127.0.0.1 and serves.
    // Auth errors: "No free loopback port for OAuth callback", "local_addr failed: …".
    static Result<std::unique_ptr<LoopbackServer>> start(std::vector<std::uint16_t> ports = {});
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t port() const;

    // Publishes the state a callback must carry (replacing an earlier one) and wakes callbacks
    // that arrived before it.
    void set_expected_state(std::string_view state);

    // Takes the one outcome, waiting at most `limit`: the authorization code, or an Auth error:
    // "Loopback already consumed" (a second wait), "Timed out waiting for OAuth callback", "OAuth
    // callback channel closed", the callback's failure ("Authorization failed: <error>", "Callback
    // missing code"), "OAuth state mismatch (possible CSRF)", or `kSignInCancelledText` when `stop`
    // is asked to stop meanwhile. The state is published again first; once an outcome is in, the
    // listener closes before the outcome is looked at.
    Result<std::string> wait_for_callback(std::string_view expected_state, std::chrono::milliseconds limit,
                                          std::stop_token stop = {});

    // From now on the browser is told "Signed in" only once the sign-in said its session is stored
    // (`finish(true)`); a failure, the handle going away, or no word within `kStoreAnswerWait` gives
    // the "Sign-in failed" page. Without it an authorized callback is answered "Signed in" at once.
    void answer_after_store();
    void finish(bool stored);

    // What the handle and the server's handlers share (loopback_redirect.cpp).
    struct Shared;

private:
    struct Parts;
    explicit LoopbackServer(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> parts_;
};

}  // namespace kestrune::services::auth
