/*
 * Turns the outcome of a token fetch into an API result, in two variants that differ in what a
 * missing session means. Both match error texts through is_auth_text, which also requires the Auth
 * kind, so the same words under another kind fall through to the closing 503.
 */
#include "api/state_token.hpp"

#include "logging/log.hpp"

namespace kestrune::api {

namespace {
bool is_auth_text(const AppError& error, std::string_view text) {
    return error.kind() == AppError::Kind::Auth && error.payload_text() == text;
}
}  // namespace

ApiResult<std::optional<std::string>> map_optional_token_result(Result<std::string> fetched) {
    if (fetched) return std::optional<std::string>(std::move(*fetched));
    const AppError& error = fetched.error();
    // Success holding an empty optional, so a caller has to test the inner optional as well as the
    // result.
    if (is_auth_text(error, kNoSessionTokenText)) return std::optional<std::string>();
    if (is_auth_text(error, kSessionExpiredText)) return api_fail(ApiError::unauthorized(std::string(kSessionExpiredText)));
    return api_fail(ApiError::service_unavailable(error.to_string()));
}

ApiResult<std::string> map_token_result(Result<std::string> fetched, const std::function<void()>& signal_session_expired) {
    if (fetched) return std::move(*fetched);
    const AppError& error = fetched.error();
    if (is_auth_text(error, kNoSessionTokenText)) return api_fail(ApiError::unauthorized(std::string(kNoSessionTokenText)));
    if (is_auth_text(error, kSessionExpiredText)) {
        // An empty function is accepted and skips the signal; the 401 goes out either way.
        if (signal_session_expired) signal_session_expired();
        return api_fail(ApiError::unauthorized(std::string(kSessionExpiredText)));
    }
    logging::info(kStateTokenTarget, "token refresh unavailable; keeping the session (503)", {{"error", error.to_string()}});
    return api_fail(ApiError::service_unavailable(error.to_string()));
}

}  // namespace kestrune::api
