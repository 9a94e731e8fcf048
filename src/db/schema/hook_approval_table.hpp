// The table of hook commands the developer approved on this device, per project.
//
// Only the SHA-256 of a command's exact text is kept. The table is never synced: an approval is a
// local decision, so a definition that reaches the project from another member is installed only
// after someone here looked at it.
#pragma once

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::schema {

Result<void> create_hook_command_approval_table(db::Connection& conn);

}  // namespace kestrune::db::schema
