#include "services/account/org_identity.hpp"

#include "core/poison_mutex.hpp"
#include "db/connection.hpp"

namespace kestrune::services::account {

Result<OrgIdentity> read_org_identity(db::registry::RegistryHandle* registry) {
    if (registry == nullptr) return OrgIdentity{};
    auto guard = registry->lock();
    if (!guard) return fail(AppError::internal(std::string(core::kPoisonedLockText)));
    db::Connection* conn = guard->operator*().get();
    if (conn == nullptr) return OrgIdentity{};
    auto context = db::registry::read_org_context(*conn);
    if (!context) return fail(std::move(context.error()));
    auto user_id = db::registry::get_clerk_user_id(*conn);
    if (!user_id) return fail(std::move(user_id.error()));
    return OrgIdentity{std::move(*context), std::move(*user_id)};
}

}  // namespace kestrune::services::account
