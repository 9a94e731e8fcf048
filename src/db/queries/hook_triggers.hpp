// Hook triggers (`hook_trigger`): noteworthy changes an agent made while working (a test file
// deleted or weakened), one row per project, kind, path and blob id; the first row of a key stays
// with its `notified` flag, later reports of the same key insert nothing. The caller holds the lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}
namespace kestrune::db::rows {
struct HookTrigger;  // db/rows/row_steps.hpp
}

namespace kestrune::db::queries {

inline constexpr std::size_t kHookTriggerDetailBytes = 200;

enum class HookTriggerKind { TestDeleted, TestWeakened, DeclaredRiskyDelta };
// "test_deleted", "test_weakened", "declared_risky_delta".
std::string_view hook_trigger_kind_text(HookTriggerKind kind);

struct NewHookTrigger {
    std::string_view project_id;
    std::string_view session_id;
    std::string_view path;
    std::string_view blob_oid;
    std::string_view detail;  // cut to kHookTriggerDetailBytes at a character boundary
    std::string_view ts;      // RFC 3339, stored canonical
    std::optional<std::string_view> task_id_at_call;  // a ticket no task has is stored as NULL
    HookTriggerKind kind = HookTriggerKind::TestDeleted;
};

// Whether a row was inserted (false: the key was already recorded).
Result<bool> insert_hook_trigger(Connection& connection, const NewHookTrigger& trigger);

// Marks the trigger of this key announced.
Result<void> mark_hook_trigger_notified(Connection& connection, std::string_view project_id, HookTriggerKind kind,
                                        std::string_view path, std::string_view blob_oid);

// The project's desktop-notice setting.
Result<bool> project_notices_enabled(Connection& connection, std::string_view project_id);

// The name of a ticket, for the notices that name it; none when no task has the id.
Result<std::optional<std::string>> ticket_name(Connection& connection, std::string_view task_id);

struct HookTrigger {
    std::string id;
    std::string session_id;
    std::optional<std::string> task_id_at_call;
    std::string kind;  // the stored text, see hook_trigger_kind_text
    std::string path;
    std::string blob_oid;
    std::string detail;
    std::string ts;
    bool notified = false;
    bool operator==(const HookTrigger&) const = default;
};

// The session's triggers in the project, newest first, at most `limit`.
Result<std::vector<HookTrigger>> session_hook_triggers(Connection& connection, std::string_view project_id,
                                                       std::string_view session_id, std::int64_t limit);

// Every trigger recorded for the ticket in the project, oldest first (julianday(ts), then
// insertion): what a receipt of the ticket reports.
Result<std::vector<HookTrigger>> list_task_hook_triggers(Connection& connection, std::string_view project_id,
                                                         std::string_view task_id);

// Whether the ticket holds a notified `test_deleted` trigger for the path (ASCII letter case and
// backslashes aside) stamped from 1 s before to 5 s after `instant`: the developer was already told
// about that deletion.
Result<bool> notified_trigger_paths(Connection& connection, std::string_view project_id, std::string_view task_id,
                                    std::string_view path, std::string_view instant);

inline constexpr std::int64_t kRecentDeclaredDeltaLimit = 500;

// The project's newest `declared_risky_delta` triggers that still name a ticket (a deleted
// ticket's triggers have a NULL ticket and are left out), newest first (julianday(ts), then
// insertion), at most kRecentDeclaredDeltaLimit.
Result<std::vector<rows::HookTrigger>> recent_declared_risky_deltas(Connection& connection,
                                                                   std::string_view project_id);

}  // namespace kestrune::db::queries
