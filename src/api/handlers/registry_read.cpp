/*
 * Lends the registry's connection to a caller's read, with a missing registry, a poisoned lock and
 * a missing connection each answered as an API error before the callback runs.
 */
#include "api/handlers/registry_read.hpp"

#include <string>
#include <string_view>

#include "core/poison_mutex.hpp"
#include "db/connection.hpp"

namespace kestrune::api::handlers {

ApiResult<void> read_registry(db::registry::RegistryHandle* registry,
                              const std::function<ApiResult<void>(db::Connection&)>& read) {
    constexpr std::string_view kNoRegistry = "registry database not configured";
    if (registry == nullptr) return api_fail(ApiError::service_unavailable(std::string(kNoRegistry)));
    auto guard = registry->lock();
    if (!guard) return api_fail(ApiError::internal(std::string(core::kPoisonedLockText)));
    db::Connection* conn = guard->operator*().get();
    if (conn == nullptr) return api_fail(ApiError::service_unavailable(std::string(kNoRegistry)));
    // `guard` lives until this returns, so the lock covers the whole of `read`; the callback must
    // not keep the connection for later.
    return read(*conn);
}

}  // namespace kestrune::api::handlers
