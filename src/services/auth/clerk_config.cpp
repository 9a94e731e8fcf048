#include "services/auth/clerk_config.hpp"

#include "core/env_settings.hpp"
#include "services/gateway/gateway_address.hpp"
#include "util/text.hpp"

// Set by the build for this file alone; a build without it has no built-in sign-in provider.
#ifndef KESTRUNE_DEFAULT_CLERK_FRONTEND_API
#define KESTRUNE_DEFAULT_CLERK_FRONTEND_API ""
#endif
#ifndef KESTRUNE_DEFAULT_CLERK_OAUTH_CLIENT_ID
#define KESTRUNE_DEFAULT_CLERK_OAUTH_CLIENT_ID ""
#endif

namespace kestrune::services::auth {

namespace {
constexpr std::string_view kBuiltinFrontendApi = KESTRUNE_DEFAULT_CLERK_FRONTEND_API;
constexpr std::string_view kBuiltinClientId = KESTRUNE_DEFAULT_CLERK_OAUTH_CLIENT_ID;
constexpr std::string_view kPlaceholderWord = "placeholder";
}  // namespace

std::optional<std::string> configured_frontend_api(std::optional<std::string> text) {
    if (!text) return std::nullopt;
    if (text->find(kClerkExampleDevHost) != std::string::npos) return std::nullopt;
    if (util::text::to_lower_ascii(*text).find(kPlaceholderWord) != std::string::npos) return std::nullopt;
    // The same rule as for the gateway, which receives the tokens this address hands out.
    if (!gateway::is_trusted_gateway_url(*text)) return std::nullopt;
    return text;
}

std::optional<std::string> clerk_frontend_api() {
    auto text = core::env_text(kClerkFrontendApiVariable);
    if (!text && !kBuiltinFrontendApi.empty()) text = std::string(kBuiltinFrontendApi);
    return configured_frontend_api(std::move(text));
}

std::optional<std::string> clerk_oauth_client_id() {
    auto text = core::env_text(kClerkClientIdVariable);
    if (!text && !kBuiltinClientId.empty()) text = std::string(kBuiltinClientId);
    return text;
}

}  // namespace kestrune::services::auth
