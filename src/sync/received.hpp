// Applying the operations another member's device made, as the sync engine hands them over in the
// room's order (and as tests replay them).
//
// Each goes through `apply_local_op` with remote = true. One that cannot be applied because of what
// it carries (a malformed payload, a row of another project, a CHECK or foreign-key refusal) is
// rolled back, kept as one `integrity` conflict and reported, so one bad operation never stops a
// project from syncing. Failures of the database itself (busy, locked, I/O, a full disk) are
// returned: the stream must stop and the operation be applied again later.
#pragma once

#include "core/app_error.hpp"
#include "sync/apply.hpp"

namespace kestrune::sync {

enum class ReceivedOutcome { Applied, Skipped, DeleteNoop, IntegrityConflict };

Result<ReceivedOutcome> apply_received_op(const ApplyContext& context, const LocalOp& op);

// True for failures caused by the operation's content rather than by the database.
bool is_content_failure(const AppError& error);

}  // namespace kestrune::sync
