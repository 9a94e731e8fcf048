// The line prints of contents by blob id (`blob_line_print`). The caller holds the database lock
// for each call.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

// How many contents' prints are kept: the newest, a content seen again counting as new.
inline constexpr std::size_t kKeptLinePrints = 2048;

// Keeps the content's prints as the newest, dropping the oldest beyond `kKeptLinePrints`.
Result<void> keep_line_prints(Connection& connection, std::string_view blob_oid, std::string_view prints);

Result<std::optional<std::string>> line_prints_of(Connection& connection, std::string_view blob_oid);

}  // namespace kestrune::db::queries
