// Applying the operations another member's device made, as the sync engine hands them over in the
// room's order (and as tests replay them).
//
// Each goes through `apply_local_op` with remote = true. One that cannot be applied because of what
// it carries (a malformed payload, a row of another project, a CHECK or foreign-key refusal) is
// rolled back, kept as one `integrity` conflict and reported, so one bad operation never stops a
// project from syncing. Failures of the database itself (busy, locked, I/O, a full disk) are
// returned: the stream must stop and the operation be applied again later.
//
// Accepting or rejecting an enforcement proposal changes the project's plan, which only a
// maintainer may do: such an operation is applied only when its signer (the member whose device
// signed it, `device_id`) is known to be a maintainer of the project. Otherwise nothing changes
// and it is kept as an `integrity` conflict, like any operation the device refuses.
#pragma once

#include <functional>
#include <optional>

#include "core/app_error.hpp"
#include "sync/apply.hpp"

namespace kestrune::sync {

enum class ReceivedOutcome { Applied, Skipped, DeleteNoop, IntegrityConflict };

enum class MemberRole { Viewer, Editor, Maintainer };

// The role in `op`'s project of the member whose device signed `op`; none when that device is
// not known as a member's. An error stops the stream like a database failure.
using SignerRole = std::function<Result<std::optional<MemberRole>>(db::Connection&, const LocalOp& op)>;

// Without `signer_role` no signer is known, so no received proposal settlement is applied.
Result<ReceivedOutcome> apply_received_op(const ApplyContext& context, const LocalOp& op,
                                          const SignerRole& signer_role = {});

// True for failures caused by the operation's content rather than by the database.
bool is_content_failure(const AppError& error);

}  // namespace kestrune::sync
