// The local API token: its file, its loading at start-up, and the check of the internal routes.
//
// The token is 64 lower-case hexadecimal characters from 32 random bytes, kept in
// "<data folder>/local-api.token" (mode 0600, no line end) and reused while that file holds a
// valid token. Every internal request must carry it in X-Kestrune-Local-Token; a missing,
// malformed or wrong token is answered 401 {"error":"missing_or_invalid_local_token"}, alike in
// every case and without a log record of its own.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "api/request.hpp"
#include "core/app_error.hpp"

namespace kestrune::api {

inline constexpr std::string_view kLocalTokenFileName = "local-api.token";
inline constexpr std::string_view kLocalTokenHeader = "X-Kestrune-Local-Token";
inline constexpr std::size_t kLocalTokenLength = 64;

// Creates `data_dir` when missing, returns the valid token found in its token file (surrounding
// white space ignored), or writes and returns a new one. Any folder or file failure is an error.
Result<std::string> load_or_create_local_token(const std::filesystem::path& data_dir);

// The refusal answer of the token checks: `status` with the flat JSON body {"error":code}.
Response token_error_json_response(std::string_view code, int status);

// Passes requests whose token header equals `request.state->local_api_token` (constant time).
Outcome require_local_token(Request& request, const Next& next);

}  // namespace kestrune::api
