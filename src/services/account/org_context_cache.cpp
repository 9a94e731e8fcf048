#include "services/account/org_context_cache.hpp"

#include <nlohmann/json.hpp>

#include "core/poison_mutex.hpp"
#include "db/connection.hpp"
#include "db/registry/registry_queries.hpp"
#include "logging/log.hpp"
#include "services/auth/id_token.hpp"

namespace kestrune::services::account {

namespace {

bool is_string_member(const nlohmann::json& object, const char* name) {
    auto found = object.find(name);
    return found != object.end() && found->is_string();
}

}  // namespace

void cache_org_context(db::registry::RegistryHandle* registry, const nlohmann::json& identity) {
    if (!identity.is_object()) return;
    auto org = identity.find("org");
    if (org == identity.end() || registry == nullptr) return;
    auto guard = registry->lock();
    if (!guard) {
        logging::warn(kOrgContextLogTarget, "registry lock poisoned; org context sync skipped",
                      {{"error", core::kPoisonedLockText}});
        return;
    }
    db::Connection* conn = guard->operator*().get();
    if (conn == nullptr) return;
    if (org->is_null()) {
        if (auto cleared = db::registry::clear_org_context(*conn); !cleared) {
            logging::warn(kOrgContextLogTarget, "failed to clear cached org context",
                          {{"error", cleared.error().payload_text()}});
        }
        return;
    }
    if (org->is_object() && is_string_member(*org, "id") && is_string_member(*org, "role")) {
        auto written = db::registry::write_org_context(*conn, org->at("id").get<std::string>(),
                                                       org->at("role").get<std::string>());
        if (!written) {
            logging::warn(kOrgContextLogTarget, "failed to cache org context from /v1/auth/me",
                          {{"error", written.error().payload_text()}});
        }
        return;
    }
    logging::warn(kOrgContextLogTarget, "/v1/auth/me returned a malformed org block; leaving cached org context untouched");
}

void record_identity_answer(db::registry::RegistryHandle* registry, const nlohmann::json& identity,
                            std::string_view accepted_bearer) {
    cache_org_context(registry, identity);
    const auto subject = auth::bearer_subject(accepted_bearer);
    if (!subject || registry == nullptr) return;
    auto guard = registry->lock();
    if (!guard) {
        logging::warn(kOrgContextLogTarget, "registry lock poisoned; signed-in identity not recorded",
                      {{"error", core::kPoisonedLockText}});
        return;
    }
    db::Connection* conn = guard->operator*().get();
    if (conn == nullptr) return;
    if (auto stored = db::registry::upsert_account_identity(*conn, subject); !stored) {
        logging::warn(kOrgContextLogTarget, "failed to record the signed-in identity",
                      {{"error", stored.error().payload_text()}});
    }
}

}  // namespace kestrune::services::account
