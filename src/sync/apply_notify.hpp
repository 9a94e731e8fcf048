// The common tail of every local write: apply and record the operation (sync/apply.hpp), announce
// the change to the page, and wake the project's sync engine when the project is shared.
//
// The announcement names the operation's kind (plus "task" after a phase delete, whose tasks went
// with it, and "active_ticket" when a task or phase write moved the project's active task). Once
// the write is committed it stands: a failing shared-project lookup afterwards is logged (WARN)
// and only the engine's wake-up is skipped; the committed outcome is answered.
// The engine is woken once no transaction is open on the writer's connection, so that it finds the
// operation in the outbox.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "core/app_error.hpp"
#include "sync/apply.hpp"

namespace kestrune::sync {

class EntityEvents;

class EngineRegistry;

// Wakes the project's running sync engine so that it seals and sends its outbox; nothing before
// boot installs the program's registry, or when the project has no engine.
void nudge_engine(std::string_view project_id);
void install_engine_nudger(std::weak_ptr<EngineRegistry> registry);

// `events` may be null (no page to tell).
Result<ApplyOutcome> apply_and_notify(const ApplyContext& context, const LocalOp& op, EntityEvents* events);

// Project creation: the create's row is inserted together with columns only this device keeps.
Result<ApplyOutcome> apply_and_notify_with_local_columns(const ApplyContext& context, const LocalOp& op,
                                                         EntityEvents* events,
                                                         std::span<const ExtraColumn> local_columns);

}  // namespace kestrune::sync
