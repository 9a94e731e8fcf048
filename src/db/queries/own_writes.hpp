// The program's own writes inside projects as the record keeps them (`own_write`): what each
// write left in a file, and whether a change of that file was recorded after it. The caller holds
// the database lock for each call.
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

struct OwnWrite {
    std::string path;                   // absolute, as the writer's note spells it
    std::optional<std::string> digest;  // SHA-256 (hex) of what the write left; none: a deletion
    std::string written_at;             // RFC 3339
};

// Keeps the write in place of the file's earlier one.
Result<void> keep_own_write(Connection& connection, const OwnWrite& write);

// Drops all but the `kept` newest writes.
Result<void> trim_own_writes(Connection& connection, std::size_t kept);

// The write kept for `path`, unless the project's record holds a change of `file_path` (the same
// file, relative to the project's root) stored after it: from then on the file is the change's.
Result<std::optional<OwnWrite>> own_write_last_of(Connection& connection, std::string_view path,
                                                  std::string_view project_id, std::string_view file_path);

}  // namespace kestrune::db::queries
