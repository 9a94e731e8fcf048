// Enforcement proposals as this device's user sees and settles them: a project's proposals, and
// accepting or rejecting one as a local write.
//
// A settlement is the domain operation "accept_proposal" or "reject_proposal" (args
// {"proposal_id"}) on the proposal's row, written through the local-write road: so a shared
// project's role rule applies (only a maintainer settles; a viewer or editor is refused with
// "read-only: …" / "maintainer-only: …" and nothing is recorded), the operation lands in
// `sync_op`, and the page hears `entities-changed` with "enforcement_proposal". The proposal's
// target and status change in the operation's transaction, together or not at all.
//
// Each call takes the main database lock for `holder` (static text naming the calling operation)
// for its whole run. A poisoned lock fails with "poisoned lock: another task failed inside"; no
// database with Unavailable.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "db/queries/enforcement.hpp"
#include "sync/local_write.hpp"

namespace kestrune::db {
class DbMutex;
}

namespace kestrune::services::enforcement {

// The statuses a proposal can have, for callers that check a filter before asking.
bool is_proposal_status(std::string_view status);

// The project's proposals, newest first; only those with `status` when one is given. An unknown
// project fails with NotFound "project not found: <id>".
Result<std::vector<db::queries::EnforcementProposal>> list_enforcement_proposals(
    const std::shared_ptr<db::DbMutex>& db, const char* holder, const std::string& project_id,
    const std::optional<std::string>& status);

enum class Settlement { Accept, Reject };

// Settles the pending proposal `id` and returns it as stored afterwards. An unknown id fails with
// NotFound "enforcement proposal not found: <id>"; a settled one with Conflict "invalid proposal
// state: enforcement proposal <id> is not pending (status: <status>)" before any operation is
// built (no device counter is taken). Failures of the write itself (a stale or malformed
// proposal, a role refusal) are returned as the road gives them; nothing is written then.
Result<db::queries::EnforcementProposal> settle_enforcement_proposal(const std::shared_ptr<db::DbMutex>& db,
                                                                     const char* holder,
                                                                     const sync::LocalWriteRoad& road,
                                                                     const std::string& id, Settlement settlement,
                                                                     sync::WriteActor actor);

// Installs this module's proposal operations where the domain operations look for them.
void install_into_sync();

}  // namespace kestrune::services::enforcement
