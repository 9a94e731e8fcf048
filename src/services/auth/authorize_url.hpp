// The address of the sign-in provider's authorization page that the browser opens for one
// sign-in: the frontend API base exactly as configured, "/oauth/authorize", and the eight
// parameters of a code request with PKCE in their fixed order, each value percent-encoded with
// only the unreserved characters left as they are (a blank is "%20"). Pure; any thread.
#pragma once

#include <string>
#include <string_view>

#include "services/auth/pkce.hpp"

namespace kestrune::services::auth {

inline constexpr std::string_view kSignInScope = "openid profile email user:org:read";

std::string build_authorize_url(std::string_view frontend_api, std::string_view client_id,
                                std::string_view redirect_uri, const PkceMaterial& pkce);

}  // namespace kestrune::services::auth
