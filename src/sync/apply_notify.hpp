// The common tail of every local write: apply and record the operation (sync/apply.hpp), announce
// the change to the page, and wake the project's sync engine when the project is shared.
//
// The announcement names the operation's kind (plus "task" after a phase delete, whose tasks went
// with it, and "active_ticket" when a task or phase write moved the project's active task). Once
// the write is committed it stands: a failing shared-project lookup afterwards is logged (WARN)
// and only the engine's wake-up is skipped; the committed outcome is answered.
#pragma once

#include <span>
#include <string_view>

#include "core/app_error.hpp"
#include "sync/apply.hpp"

namespace kestrune::sync {

class EntityEvents;

// Wakes the project's running sync engine so that it seals and sends its outbox. The engine is not
// in this build: nothing to wake yet.
void nudge_engine(std::string_view project_id);

// `events` may be null (no page to tell).
Result<ApplyOutcome> apply_and_notify(const ApplyContext& context, const LocalOp& op, EntityEvents* events);

// Project creation: the create's row is inserted together with columns only this device keeps.
Result<ApplyOutcome> apply_and_notify_with_local_columns(const ApplyContext& context, const LocalOp& op,
                                                         EntityEvents* events,
                                                         std::span<const ExtraColumn> local_columns);

}  // namespace kestrune::sync
