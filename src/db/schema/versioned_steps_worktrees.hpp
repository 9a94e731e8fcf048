// Versioned migration step v38: write_ledger.path_raw, and ledger paths recorded relative to the
// main repository folder made relative to the linked work tree (nested in that folder) they belong
// to. Runs inside the savepoint schema_v38; on failure nothing of it stays, the column included.
#pragma once

#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::schema {

Result<void> schema_v38(db::Connection& conn);

// The comparable form of a folder path: trimmed of Unicode white space, '\' turned into '/', a
// leading "//?/" dropped, trailing '/' dropped. May be empty.
std::string normalize_root_path(std::string_view path);

}  // namespace kestrune::db::schema
