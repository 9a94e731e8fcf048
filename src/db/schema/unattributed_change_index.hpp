// The index behind crediting a late hook report: a project's changes that nobody is credited with
// yet (human_unknown), by path, content and time. Partial, so it holds only the rows a late report
// can still correct and a credited row leaves it. Idempotent; runs on every open.
#pragma once

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::schema {

Result<void> create_unattributed_change_index(db::Connection& conn);

}  // namespace kestrune::db::schema
