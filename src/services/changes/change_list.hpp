// The read side of the changes list: one project's stored changes, newest first, a page at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "db/queries/change_events.hpp"

namespace kestrune::db {
class DbMutex;
}

namespace kestrune::services::changes {

inline constexpr std::uint32_t kDefaultChangePage = 50;
inline constexpr std::uint32_t kMaxChangePage = 500;

Result<std::vector<db::queries::ChangeEventRow>> list_changes(const std::shared_ptr<db::DbMutex>& db,
                                                              const std::string& project_id,
                                                              std::optional<std::uint32_t> limit,
                                                              std::optional<std::uint32_t> offset);

}  // namespace kestrune::services::changes
