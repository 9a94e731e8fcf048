// Telling apart why an operation another member's device made could not be applied.
//
// One that fails because of what it carries (a malformed payload, a row of another project, a
// CHECK or foreign-key refusal) is kept as one `integrity` conflict, so one bad operation never
// stops a project from syncing. Failures of the database itself (busy, locked, I/O, a full disk)
// stop the stream: the operation is applied again later.
#pragma once

#include "core/app_error.hpp"

namespace kestrune::sync {

// True for failures caused by the operation's content rather than by the database.
bool is_content_failure(const AppError& error);

}  // namespace kestrune::sync
