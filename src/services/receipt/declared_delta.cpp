/*
 * `declared_risky_deltas` is the pure filter that picks the paths; `record` feeds it with freshly
 * gathered inputs and stores each result as a hook trigger. Gathering and inserting happen under
 * one hold of the database lock, so both use the same connection. Failures end in a smaller count,
 * not in an error for the caller.
 */
#include "services/receipt/declared_delta.hpp"

#include "db/lock_guard.hpp"
#include "db/queries/hook_triggers.hpp"
#include "logging/log.hpp"
#include "services/receipt/input.hpp"
#include "services/receipt/path_rules.hpp"
#include "services/receipt/scope_match.hpp"
#include "util/case_map.hpp"
#include "util/time.hpp"

namespace kestrune::services::receipt::declared_delta {

namespace {
constexpr const char* kTarget = "kestrune_lib::services::receipt::declared_delta";
constexpr const char* kLockLabel = "declared_delta::record";
}  // namespace

std::vector<DeclaredRiskyDelta> declared_risky_deltas(const std::optional<std::string>& claims_json,
                                                      const std::vector<std::string>& touched_paths,
                                                      std::string_view ticket_text) {
    std::vector<DeclaredRiskyDelta> deltas;
    if (!claims_json) return deltas;
    // Lower-cased once, outside the loop, because each path is checked against the same text.
    const std::string lowered = util::to_lower_unicode(ticket_text);
    for (const std::string& path : out_of_scope_paths(claims_json, touched_paths)) {
        if (ticket_text_names_path(path, lowered)) continue;
        // A path without a category is passed over, so an ordinary source file admitted as out of
        // scope yields no delta.
        if (auto category = path_category(path)) deltas.push_back(DeclaredRiskyDelta{path, *category});
    }
    return deltas;
}

std::uint64_t record(db::DbMutex& db, std::string_view project_id, std::string_view task_id,
                     const std::optional<std::string>& claims_json, std::vector<std::string> linked_worktrees) {
    // `held` owns the lock and `connection` only refers into it, so it must live until the last
    // insert.
    auto held = db::lock_db(db, kLockLabel);
    if (!held) return 0;
    db::Connection& connection = **held;
    auto inputs = gather_receipt_inputs(connection, std::string(task_id), std::move(linked_worktrees));
    if (!inputs) {
        logging::warn(kTarget, "declared delta not read",
                      {{"task_id", task_id}, {"error", inputs.error().to_string()}});
        return 0;
    }
    // Checked before any insert, so a mismatched project writes nothing; unlike a failed
    // gathering, it isn't logged.
    if (inputs->project_id != project_id) return 0;
    // Taken once, so triggers stored by the same call share one timestamp.
    const std::string now = util::time::now_rfc3339_millis();
    std::uint64_t inserted = 0;
    // The claims come from the argument, while touched paths and ticket text come from the inputs
    // just gathered.
    for (const DeclaredRiskyDelta& delta : declared_risky_deltas(claims_json, inputs->touched_paths, inputs->ticket_text)) {
        db::queries::NewHookTrigger trigger;
        trigger.project_id = project_id;
        trigger.session_id = "";
        trigger.path = delta.path;
        // The ticket id as the blob makes the trigger's key one row per path and ticket.
        trigger.blob_oid = task_id;
        trigger.detail = path_category_text(delta.category);
        trigger.ts = now;
        trigger.task_id_at_call = task_id;
        trigger.kind = db::queries::HookTriggerKind::DeclaredRiskyDelta;
        auto added = db::queries::insert_hook_trigger(connection, trigger);
        if (!added) {
            logging::warn(kTarget, "declared delta not stored",
                          {{"task_id", task_id}, {"error", added.error().to_string()}});
            continue;
        }
        // The insert succeeds with false when the row already exists, so a second call with the
        // same three paths returns 0 after the first returned 3.
        if (*added) ++inserted;
    }
    return inserted;
}

}  // namespace kestrune::services::receipt::declared_delta
