#include "db/queries/spec_snapshots.hpp"

#include "db/connection.hpp"

namespace kestrune::db::queries {

namespace {
constexpr std::string_view kInsertSnapshot =
    "INSERT INTO spec_snapshot (project_state, trigger, label) VALUES (?1, ?2, ?3)";
}

Result<std::int64_t> insert_spec_snapshot(Connection& version, std::string_view project_state,
                                          std::string_view trigger, const std::optional<std::string>& label) {
    auto inserted = version.execute(kInsertSnapshot, project_state, trigger, label);
    if (!inserted) return fail(inserted.error());
    return version.last_insert_rowid();
}

}  // namespace kestrune::db::queries
