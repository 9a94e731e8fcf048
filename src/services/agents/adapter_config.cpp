/*
 * Reads or updates the adapter id stored for a project and pairs it with its catalogue record
 * through `config_of`. The two calls treat an id the catalogue lacks differently: the update
 * refuses it, while the read still answers, with the generic record beside the stored id.
 */
#include "services/agents/adapter_config.hpp"

#include <fmt/format.h>

#include "db/lock_guard.hpp"
#include "db/queries/agents.hpp"

namespace kestrune::services::agents {

namespace {
constexpr const char* kGetHolder = "adapter::get_adapter_config";
constexpr const char* kUpdateHolder = "adapter::update_adapter_config";

AdapterConfig config_of(const std::string& project_id, std::string adapter_id) {
    // The record is looked up before `adapter_id` is moved into the result; the other way round,
    // the lookup would see a moved-from string.
    const auto& adapter = integrations::adapter_or_generic(adapter_id);
    return AdapterConfig{project_id, std::move(adapter_id), adapter};
}

AppError main_db_closed() { return AppError::unavailable("the main database is not open"); }
}  // namespace

Result<AdapterConfig> get_adapter_config(const std::shared_ptr<db::DbMutex>& db, const std::string& project_id) {
    if (!db) return fail(main_db_closed());
    auto connection = db::lock_db(*db, kGetHolder);
    if (!connection) return fail(connection.error());
    auto stored = db::queries::project_adapter_id(**connection, project_id);
    if (!stored) return fail(stored.error());
    // The outer result reports a database error, the inner optional a missing project.
    if (!*stored) return fail(AppError::not_found(fmt::format("project not found: {}", project_id)));
    return config_of(project_id, std::move(**stored));
}

Result<AdapterConfig> update_adapter_config(const std::shared_ptr<db::DbMutex>& db, const std::string& project_id,
                                            std::string_view adapter_id) {
    // Checked first, so an unknown id answers Invalid even when the database is not open.
    if (!integrations::find_adapter(adapter_id)) {
        return fail(AppError::invalid(fmt::format("invalid adapter_id: {}", adapter_id)));
    }
    if (!db) return fail(main_db_closed());
    auto connection = db::lock_db(*db, kUpdateHolder);
    if (!connection) return fail(connection.error());
    auto stored = db::queries::update_project_adapter(**connection, project_id, adapter_id);
    if (!stored) return fail(stored.error());
    // Builds the answer from the id the update returned, not from the argument.
    return config_of(project_id, std::move(*stored));
}

}  // namespace kestrune::services::agents
