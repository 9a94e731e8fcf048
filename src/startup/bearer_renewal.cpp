#include "startup/bearer_renewal.hpp"

#include "platform/keystore.hpp"
#include "services/auth/refresh_policy.hpp"
#include "services/auth/session_expired.hpp"

namespace kestrune::startup {

namespace auth = services::auth;

void renew_due_session_token(const std::shared_ptr<auth::AuthDb>& auth_db) {
    auto keystore = platform::Keystore::open_default();
    if (!keystore) return;
    auto ready = auth::access_token_for_gateway(auth_db, *keystore);
    if (!ready && ready.error().kind() == AppError::Kind::Auth && ready.error().payload_text() == auth::kSessionExpiredText) {
        auth::signal_session_expired();
    }
}

}  // namespace kestrune::startup
