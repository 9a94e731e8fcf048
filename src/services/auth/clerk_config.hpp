// Where the sign-in provider (Clerk) is: the base address of its frontend API, under which the
// OAuth authorisation, token and revocation endpoints live.
//
// The address comes from KESTRUNE_CLERK_FRONTEND_API when it is set, non-empty and valid UTF-8
// (not trimmed: a value of blanks counts as set), else from the build setting
// KESTRUNE_DEFAULT_CLERK_FRONTEND_API, which is empty unless the build configures one. A value
// naming the provider's example development host (exact case) or containing "placeholder" in any
// letter case is a placeholder and counts as none. The refresh token and the authorisation code are
// posted below this address, so only `https://`, or `http://` to a loopback host (a provider stand-in
// on this machine), counts; anything else is none too. None means sign-in is not configured; every
// caller turns that into its own message. Reads the environment on each call; any thread.
//
// The OAuth client id comes from KESTRUNE_CLERK_OAUTH_CLIENT_ID under the same rules, else from the
// build setting KESTRUNE_DEFAULT_CLERK_OAUTH_CLIENT_ID (empty unless the build configures one).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrune::services::auth {

inline constexpr std::string_view kClerkFrontendApiVariable = "KESTRUNE_CLERK_FRONTEND_API";
// The host the provider's documentation uses in its examples; never a real instance.
inline constexpr std::string_view kClerkExampleDevHost = "example.clerk.accounts.dev";
inline constexpr std::string_view kClerkClientIdVariable = "KESTRUNE_CLERK_OAUTH_CLIENT_ID";

std::optional<std::string> clerk_frontend_api();

// The address a configured text gives, after the placeholder tests; none for none.
std::optional<std::string> configured_frontend_api(std::optional<std::string> text);

// The OAuth client id; none when not configured.
std::optional<std::string> clerk_oauth_client_id();

}  // namespace kestrune::services::auth
