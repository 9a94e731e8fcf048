#include "services/auth/sign_in_flow.hpp"

#include <mutex>

#include <fmt/format.h>

#include "net/http_client.hpp"
#include "platform/keystore.hpp"
#include "services/auth/authorize_url.hpp"
#include "services/auth/clerk_config.hpp"
#include "services/auth/encryption_key.hpp"
#include "services/auth/id_token.hpp"
#include "services/auth/oauth_requests.hpp"
#include "services/auth/pkce.hpp"
#include "services/auth/session_token.hpp"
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

// The sign-ins under way share one stop source; a cancel stops it and puts a fresh one in its place.
std::mutex g_cancel_mutex;
std::stop_source g_cancel;

std::stop_token cancel_token() {
    std::lock_guard lock(g_cancel_mutex);
    return g_cancel.get_token();
}

// The provider must answer something, whatever it is, before the developer is sent to it: a
// provider out of reach would otherwise look like a browser that never came back.
Result<void> check_provider_answers(std::string_view frontend_api) {
    net::HttpClientRequest request;
    request.url = std::string(frontend_api);
    request.timeout = kProviderCheckLimit;
    auto answer = net::http_request(request);
    if (!answer && answer.error().kind() != AppError::Kind::Invalid) {
        return fail(AppError::auth("The sign-in provider did not answer: " + answer.error().to_string()));
    }
    return {};
}

// Stores the tokens, then opens the session as this run's next caller will: "Signed in" is said
// only of a session that opens here. One more store, sealed with a key of the file store's, when
// the first one's key went out of reach before it was read back (the keyring ended meanwhile).
Result<void> store_and_read_back(const SignInServices& services, const OAuthTokens& tokens, std::uint64_t captured_epoch) {
    const auto issuer = clerk_frontend_api();
    const platform::Keystore* keystore = services.keystore;
    std::optional<platform::Keystore> afresh;
    for (bool again = false;; again = true) {
        auto discarded = store_oauth_tokens(services.auth_db, *keystore, tokens, captured_epoch, issuer);
        if (!discarded) return fail(std::move(discarded.error()));
        if (*discarded) return fail(AppError::other(std::string(kSignInInterruptedText)));
        auto reader = platform::Keystore::open_default();
        if (!reader) return fail(std::move(reader.error()));
        auto read = read_session_token(services.auth_db, *reader, issuer);
        if (read && *read) return {};
        if (read || SESSION_EPOCH.load() != captured_epoch) return fail(AppError::other(std::string(kSignInInterruptedText)));
        if (again || !reader->out_of_reach(kKeyService, kTokenKeyEntry)) return fail(std::move(read.error()));
        afresh = std::move(*reader);
        keystore = &*afresh;
    }
}

}  // namespace

std::string loopback_redirect_uri(std::uint16_t port) { return fmt::format("http://127.0.0.1:{}{}", port, kCallbackPath); }

Result<OAuthTokens> run_oauth_flow(const SignInSettings& settings, const OpenBrowser& open_browser,
                                   std::chrono::milliseconds callback_wait, const KeepTokens& keep, std::stop_token stop) {
    auto pkce = generate_pkce_material();
    if (!pkce) return fail(std::move(pkce.error()));
    if (auto answers = check_provider_answers(settings.frontend_api); !answers) return fail(std::move(answers.error()));
    // The server is released on every way out of this function, which also stops it.
    auto server = LoopbackServer::start();
    if (!server) return fail(std::move(server.error()));
    // Published before the browser opens, so a quick redirect finds the state already there.
    (*server)->set_expected_state(pkce->state);
    if (keep) (*server)->answer_after_store();
    const std::string redirect_uri = loopback_redirect_uri((*server)->port());
    const std::string url = build_authorize_url(settings.frontend_api, settings.client_id, redirect_uri, *pkce);
    if (auto opened = open_browser(url); !opened) {
        return fail(AppError::auth("Failed to open browser: " + opened.error().payload_text()));
    }
    auto code = (*server)->wait_for_callback(pkce->state, callback_wait, stop);
    if (!code) return fail(std::move(code.error()));

    auto answer = post_token_request(settings.frontend_api,
                                     code_exchange_form(*code, redirect_uri, settings.client_id, pkce->code_verifier));
    if (!answer) return fail(AppError::auth(std::move(answer.error().message)));
    if (!answer->id_token) return fail(AppError::auth("Token response missing id_token"));
    if (auto checked = verify_id_token(*answer->id_token, settings.frontend_api, settings.client_id, pkce->nonce);
        !checked) {
        return fail(std::move(checked.error()));
    }
    OAuthTokens tokens{std::move(answer->access_token), answer->expires_in, std::move(answer->refresh_token)};
    if (keep) {
        auto kept = keep(tokens);
        (*server)->finish(kept.has_value());
        if (!kept) return fail(std::move(kept.error()));
    }
    return tokens;
}

void cancel_sign_ins() {
    std::lock_guard lock(g_cancel_mutex);
    g_cancel.request_stop();
    g_cancel = std::stop_source();
}

Result<void> sign_in_with_browser(const SignInServices& services, std::uint64_t captured_epoch,
                                  std::chrono::milliseconds callback_wait) {
    auto frontend_api = clerk_frontend_api();
    if (!frontend_api) return fail(AppError::other("Clerk frontend API is not configured"));
    auto client_id = clerk_oauth_client_id();
    if (!client_id) return fail(AppError::other("OAuth client ID is not configured"));

    if (!services.keystore) return fail(AppError::internal("no credential store was given to the sign-in"));

    // Taken before anything waits, so that a cancel from here on reaches this sign-in.
    const std::stop_token stop = cancel_token();
    bool keeping = false;
    const KeepTokens keep = [&](const OAuthTokens& tokens) -> Result<void> {
        keeping = true;
        return store_and_read_back(services, tokens, captured_epoch);
    };
    auto tokens = run_oauth_flow(SignInSettings{*frontend_api, *client_id}, services.open_browser, callback_wait, keep, stop);
    if (!tokens) {
        if (keeping) return fail(std::move(tokens.error()));
        // A sign-out that ended the wait says so, as it would have at the store.
        if (stop.stop_requested() && SESSION_EPOCH.load() != captured_epoch) {
            return fail(AppError::other(std::string(kSignInInterruptedText)));
        }
        services.emit(kSignInFailedEvent, json_text(tokens.error().to_string()));
        return fail(std::move(tokens.error()));
    }
    services.emit(kSignInSucceededEvent, "null");
    return {};
}

}  // namespace kestrune::services::auth
