#include "services/auth/sign_in_flow.hpp"

#include <fmt/format.h>

#include "services/auth/authorize_url.hpp"
#include "services/auth/clerk_config.hpp"
#include "services/auth/id_token.hpp"
#include "services/auth/oauth_requests.hpp"
#include "services/auth/pkce.hpp"
#include "util/json/writer.hpp"

namespace kestrune::services::auth {

namespace {

FormFields code_exchange_form(std::string_view code, std::string_view redirect_uri, std::string_view client_id,
                              std::string_view code_verifier) {
    return FormFields{
        {"grant_type", "authorization_code"},
        {"code", std::string(code)},
        {"redirect_uri", std::string(redirect_uri)},
        {"client_id", std::string(client_id)},
        {"code_verifier", std::string(code_verifier)},
    };
}

std::string json_text(std::string_view text) {
    std::string out;
    util::json::append_quoted(out, text);
    return out;
}

}  // namespace

std::string loopback_redirect_uri(std::uint16_t port) { return fmt::format("http://127.0.0.1:{}{}", port, kCallbackPath); }

Result<OAuthTokens> run_oauth_flow(const SignInSettings& settings, const OpenBrowser& open_browser,
                                   std::chrono::milliseconds callback_wait) {
    auto pkce = generate_pkce_material();
    if (!pkce) return fail(std::move(pkce.error()));
    // The server is released on every way out of this function, which also stops it.
    auto server = LoopbackServer::start();
    if (!server) return fail(std::move(server.error()));
    // Published before the browser opens, so a quick redirect finds the state already there.
    (*server)->set_expected_state(pkce->state);
    const std::string redirect_uri = loopback_redirect_uri((*server)->port());
    const std::string url = build_authorize_url(settings.frontend_api, settings.client_id, redirect_uri, *pkce);
    if (auto opened = open_browser(url); !opened) {
        return fail(AppError::auth("Failed to open browser: " + opened.error().payload_text()));
    }
    auto code = (*server)->wait_for_callback(pkce->state, callback_wait);
    if (!code) return fail(std::move(code.error()));

    auto answer = post_token_request(settings.frontend_api,
                                     code_exchange_form(*code, redirect_uri, settings.client_id, pkce->code_verifier));
    if (!answer) return fail(AppError::auth(std::move(answer.error().message)));
    if (!answer->id_token) return fail(AppError::auth("Token response missing id_token"));
    if (auto checked = verify_id_token(*answer->id_token, settings.frontend_api, settings.client_id, pkce->nonce);
        !checked) {
        return fail(std::move(checked.error()));
    }
    return OAuthTokens{std::move(answer->access_token), answer->expires_in, std::move(answer->refresh_token)};
}

Result<void> sign_in_with_browser(const SignInServices& services, std::uint64_t captured_epoch,
                                  std::chrono::milliseconds callback_wait) {
    auto frontend_api = clerk_frontend_api();
    if (!frontend_api) return fail(AppError::other("Clerk frontend API is not configured"));
    auto client_id = clerk_oauth_client_id();
    if (!client_id) return fail(AppError::other("OAuth client ID is not configured"));

    if (!services.keystore) return fail(AppError::internal("no credential store was given to the sign-in"));

    auto tokens = run_oauth_flow(SignInSettings{*frontend_api, *client_id}, services.open_browser, callback_wait);
    if (!tokens) {
        services.emit(kSignInFailedEvent, json_text(tokens.error().to_string()));
        return fail(std::move(tokens.error()));
    }
    auto discarded =
        store_oauth_tokens(services.auth_db, *services.keystore, *tokens, captured_epoch, clerk_frontend_api());
    if (!discarded) return fail(std::move(discarded.error()));
    if (*discarded) return fail(AppError::other(std::string(kSignInInterruptedText)));
    services.emit(kSignInSucceededEvent, "null");
    return {};
}

}  // namespace kestrune::services::auth
