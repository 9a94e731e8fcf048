// Taking in one operation that the room sequenced: the steps shared by the backfill of the
// CONNECT phase and the live intake once the operation is open, and the integrity records of what
// cannot be accepted.
//
// An opened operation advances its device's verified chain head (even when the apply then refuses
// it: its chain still continues there), repairs this device's lost acknowledgement, is applied in
// remote mode, gets its verified seal stored (a first delivery's chain head, rows and seal in one
// transaction), has this device's unsent updates laid over it, and
// may make a joined project adopt its id (adoption.hpp). Anything the local tables refuse, or an
// operation naming another project, becomes one integrity conflict and the session goes on; only
// database failures end it.
#pragma once

#include <string>

#include "core/app_error.hpp"
#include "sync/engine/session.hpp"
#include "sync/seal/op_seal.hpp"

namespace kestrune::sync::engine {

// Waiting: the local tables refused it for a row it needs that is not here yet (a foreign key);
// nothing of it was applied or recorded, its chain taken all the same, and the caller holds it.
enum class IntakeResult { Applied, Skipped, Refused, Waiting };

// One integrity row per (project, op) for an operation that could not be opened.
Result<void> record_unseal_conflict(db::Connection& connection, const wire::WireOp& op, const seal::UnsealError& error);

// The opened operation's steps; `session.project_id` may take an adopted id. `chain_taken`: its
// device's chain head was advanced to it when it was first opened (a held operation applied
// later), so it is left where it is now.
Result<IntakeResult> take_in_opened_op(SessionContext& session, const wire::WireOp& wire_op, const seal::VerifiedOp& opened,
                                       bool chain_taken = false);

// "sync unseal: signature does not verify" and the like, as the conflict row keeps it.
std::string unseal_display_text(const seal::UnsealError& error);

LocalOp local_op_of(const seal::VerifiedOp& opened);

// The references a received create's row or update's patch sets that name rows the room deleted,
// where that deletion clears them (a decision's task, a context node's task or phase): the
// operation applies with them cleared, as the deletion left every row that named them, whichever
// of the two the room sequenced first. A row whose create waits here (held for the room `room_id`)
// is coming, not gone.
Result<std::vector<std::string>> references_to_clear(db::Connection& db, std::string_view room_id, const LocalOp& op);

// The rows a create's row or an update's patch names through a reference its row cannot stand
// without (a task's phase, a comment's or report's task, an edge's nodes, a mapping's node).
struct RequiredParent {
    std::string table, id;
};
Result<std::vector<RequiredParent>> required_parents_named(db::Connection& db, const LocalOp& op);

}  // namespace kestrune::sync::engine
