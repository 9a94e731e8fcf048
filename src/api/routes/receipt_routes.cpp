/*
 * Builds the receipt group in two layers with different access. receipt_routes() registers the
 * routes that need the local token alone, then merges human_verdict_routes(), which has already
 * put the UI-capability check on its own routes. A new route therefore gets its access from where
 * it is added: in the outer function, above the check in the inner one, or below it.
 */
#include "api/routes/receipt_routes.hpp"

#include "api/handlers/agents.hpp"
#include "api/handlers/board_state.hpp"
#include "api/handlers/claim_labels.hpp"
#include "api/handlers/claim_labels_pending.hpp"
#include "api/handlers/flag_actions.hpp"
#include "api/handlers/hook_definitions.hpp"
#include "api/handlers/hook_install.hpp"
#include "api/handlers/pending_move.hpp"
#include "api/handlers/policy_digest.hpp"
#include "api/handlers/policy_health.hpp"
#include "api/handlers/project_settings.hpp"
#include "api/handlers/receipt_dismiss.hpp"
#include "api/handlers/receipt_export.hpp"
#include "api/handlers/receipt_list.hpp"
#include "api/handlers/receipt_metrics.hpp"
#include "api/handlers/receipt_verdict.hpp"
#include "api/handlers/receipts.hpp"
#include "api/handlers/shadow_judge.hpp"
#include "api/handlers/zerk_eval.hpp"
#include "api/routes.hpp"

namespace kestrune::api::routes {

namespace {
// A collection of its own, so that the UI-capability check does not reach the receipt reads
// registered before it.
Router human_verdict_routes() {
    Router group;
    group.put("/receipts/:id/verdict", handlers::set_verdict_endpoint());
    group.post("/claims/:hash/label", handlers::label_claim_endpoint());
    group.put("/receipts/:id/dismiss", handlers::dismiss_receipt_endpoint());
    group.post("/projects/:project_id/policy-calibration/reset", handlers::reset_calibration_endpoint());
    // A read, yet it stands above the check and so needs the UI capability, as does GET
    // /tasks/:task_id/flags further down.
    group.get("/tasks/:task_id/claims", handlers::list_claims_endpoint());
    group.put("/projects/:project_id/settings", handlers::set_settings_endpoint());
    group.post("/hooks/uninstall", handlers::uninstall_hooks_endpoint());
    group.post("/agents/:id/uninstall", handlers::uninstall_agent_endpoint());
    group.post("/hook", handlers::create_hook_endpoint());
    // The event routes of hook_event_routes() are literals under the same prefix and win over :id,
    // so PUT /hook/stop does not arrive here with the id stop.
    group.put("/hook/:id", handlers::update_hook_endpoint());
    group.del("/hook/:id", handlers::delete_hook_endpoint());
    group.post("/hooks/install", handlers::install_hooks_endpoint());
    group.post("/agents/:id/install", handlers::install_agent_endpoint());
    group.post("/agents/:id/reinstall", handlers::reinstall_agent_endpoint());
    group.put("/pending-moves/:id/confirm", handlers::confirm_pending_move_endpoint());
    group.put("/pending-moves/:id/dismiss", handlers::dismiss_pending_move_endpoint());
    group.get("/tasks/:task_id/flags", handlers::get_flags_endpoint());
    group.post("/receipts/:id/flag-actions", handlers::post_flag_action_endpoint());
    guard_ui_capability(group);
    // Shares its path with the guarded PUT, but the check goes by route: without the UI capability
    // a client can read the settings and not change them.
    group.get("/projects/:project_id/settings", handlers::get_settings_endpoint());
    return group;
}
}  // namespace

Router receipt_routes() {
    Router group;
    group.post("/tasks/:task_id/receipt", handlers::build_receipt_endpoint());
    group.get("/tasks/:task_id/receipts", handlers::list_task_receipts_endpoint());
    group.get("/receipts", handlers::list_receipts_endpoint());
    group.get("/receipts/metrics", handlers::receipt_metrics_endpoint());
    group.get("/receipts/board-state", handlers::board_state_endpoint());
    group.get("/projects/:project_id/policy-health", handlers::policy_health_endpoint());
    group.get("/projects/:project_id/digest", handlers::policy_digest_endpoint());
    group.post("/receipts/export", handlers::export_receipts_endpoint());
    // Lists the moves; confirming or dismissing one is in human_verdict_routes(), behind the UI
    // capability.
    group.get("/projects/:project_id/pending-moves", handlers::list_pending_moves_endpoint());
    group.get("/projects/:project_id/claims/pending", handlers::list_pending_claims_endpoint());
    group.get("/tasks/:task_id/belongs-candidates", handlers::belongs_candidates_endpoint());
    group.post("/receipts/:id/shadow-judge", handlers::shadow_judge_endpoint());
    group.post("/receipts/zerk-eval", handlers::zerk_eval_endpoint());
    // Calling guard_ui_capability on the group after this merge would put the check on the receipt
    // reads and on the settings GET as well.
    group.merge(human_verdict_routes());
    return group;
}

}  // namespace kestrune::api::routes
