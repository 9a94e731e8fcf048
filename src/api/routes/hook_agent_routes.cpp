#include "api/routes/hook_agent_routes.hpp"

#include "api/handlers/adapter.hpp"
#include "api/handlers/agents.hpp"
#include "api/handlers/change_review.hpp"
#include "api/handlers/changes.hpp"
#include "api/handlers/drift.hpp"
#include "api/handlers/hook_definitions.hpp"
#include "api/handlers/hooks.hpp"
#include "api/handlers/pass2_handlers.hpp"
#include "api/handlers/project_import.hpp"
#include "api/handlers/repo_connections.hpp"
#include "api/handlers/rescan_settings.hpp"
#include "api/routes.hpp"
#include "services/scan/project_scanner.hpp"

namespace kestrune::api::routes {

namespace {
// After the drift checks, so that the UI-capability check covers the PUT only.
Router rescan_settings_routes() {
    Router group;
    group.put("/project/:project_id/rescan-settings", handlers::put_rescan_settings_endpoint());
    guard_ui_capability(group);
    group.get("/project/:project_id/rescan-settings", handlers::get_rescan_settings_endpoint());
    return group;
}
}  // namespace

Router agent_routes() {
    Router group;
    group.get("/agents", handlers::list_agents_endpoint());
    return group;
}

Router hook_definition_routes() {
    Router group;
    group.get("/hooks", handlers::hooks_by_trigger_endpoint());
    group.get("/project/:project_id/hooks", handlers::list_hooks_endpoint());
    group.get("/project/:project_id/recorder-hooks", handlers::recorder_hooks_endpoint());
    return group;
}

// /hook/tool-use and /hook/stop name one operation; the route tells it which event it records.
// The literal /hook/stop wins over the definitions' /hook/:id, so its other methods answer 405.
Router hook_event_routes() {
    Router group;
    group.post("/hook/tool-start", handlers::hook_tool_start_endpoint());
    group.post("/hook/tool-use", handlers::hook_tool_use_endpoint());
    group.post("/hook/stop", handlers::hook_stop_endpoint());
    group.post("/hook/prompt", handlers::hook_prompt_endpoint());
    group.post("/hook/session", handlers::hook_session_endpoint());
    group.post("/hook/session-agent", handlers::hook_session_agent_endpoint());
    return guard_hook_event_group(std::move(group));
}

Router adapter_routes() {
    Router group;
    group.get("/adapters", handlers::list_adapters_endpoint());
    group.get("/adapters/:id", handlers::get_adapter_endpoint());
    group.get("/project/:id/adapter-config", handlers::get_adapter_config_endpoint());
    group.put("/project/:id/adapter-config", handlers::update_adapter_config_endpoint());
    return group;
}

// The literal /changes/purge-ignored/count wins over /changes/:id. The verdicts (purge, review,
// ingest) are the developer's and need the UI capability; agents' hooks hold the local token.
Router change_routes() {
    Router group;
    group.get("/changes", handlers::list_changes_endpoint());
    group.get("/changes/summary", handlers::change_summary_endpoint());
    group.post("/changes/sync", handlers::trigger_manual_sync_endpoint());
    Router purge;
    purge.post("/changes/purge-ignored", handlers::purge_ignored_endpoint());
    guard_ui_capability(purge);
    group.merge(std::move(purge));
    group.get("/changes/purge-ignored/count", handlers::purge_ignored_count_endpoint());
    group.get("/changes/:id", handlers::get_change_endpoint());
    group.get("/changes/:id/diff", handlers::change_diff_endpoint());
    Router review;
    review.put("/changes/:id/action", handlers::set_change_action_endpoint());
    review.post("/changes/:id/ingest", handlers::ingest_change_endpoint());
    guard_ui_capability(review);
    group.merge(std::move(review));
    return group;
}

// The developer's verdicts (connecting a folder, an item's status and scope, the chosen gaps, the
// second pass, which uploads excerpts and spends the gateway budget) need the UI capability; the
// scan, the lists and the estimate keep the local token alone. Registered in the
// table's order, each verdict guarded on its own.
Router import_routes() {
    Router group;
    const auto page_only = [&group](auto add) {
        Router verdict;
        add(verdict);
        guard_ui_capability(verdict);
        group.merge(std::move(verdict));
    };
    page_only([](Router& r) { r.post("/import/connect", handlers::connect_repo_endpoint()); });
    group.post("/import/scan", handlers::start_scan_endpoint(services::scan::scan_project));
    group.get("/import/items", handlers::list_import_items_endpoint());
    page_only([](Router& r) {
        r.put("/import/items/:id/status", handlers::update_import_item_status_endpoint());
        r.put("/import/items/:id/scope", handlers::update_import_item_scope_endpoint());
    });
    group.get("/import/gaps", handlers::list_import_gaps_endpoint());
    page_only([](Router& r) { r.post("/import/gaps/select", handlers::select_import_gaps_endpoint()); });
    page_only([](Router& r) { r.post("/import/apply", handlers::apply_import_endpoint()); });
    page_only([](Router& r) { r.post("/import/pass2", handlers::run_pass2_endpoint()); });
    group.get("/import/estimate", handlers::estimate_pass2_endpoint());
    group.get("/project/:project_id/repo-connection", handlers::get_repo_connection_by_project_endpoint());
    return group;
}

Router drift_routes() {
    Router group;
    group.post("/drift/check", handlers::run_drift_check_endpoint());
    group.post("/drift/baseline", handlers::set_drift_baseline_endpoint());
    group.get("/drift/reports", handlers::list_drift_reports_endpoint());
    group.post("/drift/reports/acknowledge", handlers::acknowledge_drift_report_endpoint());
    group.merge(rescan_settings_routes());
    return group;
}

}  // namespace kestrune::api::routes
