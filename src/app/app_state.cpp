#include "app/app_state.hpp"

#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "services/enforcement/proposals.hpp"
#include "services/hook_definitions/hook_definitions.hpp"
#include "services/hooks/hook_admission.hpp"
#include "services/mcp/mcp_activity.hpp"
#include "services/projects/active_project.hpp"
#include "sync/entity_events.hpp"
#include "sync/local_write.hpp"
#include "sync/proposal_seam.hpp"

namespace kestrune::app {

namespace {

// Accepting or rejecting a proposal through a domain operation runs the enforcement service inside
// the operation's transaction.
sync::ProposalSettlement enforcement_settlement() {
    using namespace services::enforcement;
    return sync::ProposalSettlement{
        [](db::Connection& connection, const std::string& id) -> Result<bool> {
            auto found = find_enforcement_proposal(connection, id);
            if (!found) return fail(found.error());
            return found->has_value();
        },
        [](db::Connection& connection, const std::string& id) -> Result<void> {
            auto accepted = accept_enforcement_proposal(connection, id);
            if (!accepted) return fail(accepted.error());
            return {};
        },
        [](db::Connection& connection, const std::string& id) -> Result<void> {
            auto rejected = reject_enforcement_proposal(connection, id);
            if (!rejected) return fail(rejected.error());
            return {};
        },
    };
}

}  // namespace

AppState::AppState() : entity_events(std::make_shared<sync::EntityEvents>()) {}
AppState::~AppState() = default;

void attach_services(AppState& state) {
    state.projects = std::make_shared<services::projects::ActiveProjectService>(state.db);
    state.mcp_activity = std::make_shared<services::mcp::McpActivityService>();
    state.hook_admission = std::make_shared<services::hooks::HookAdmission>();
    state.write_road = std::make_shared<const sync::LocalWriteRoad>(state.entity_events, state.version_db.get(),
                                                                    state.app_data_dir);
    state.hook_definitions =
        std::make_shared<services::hook_definitions::HookDefinitionService>(state.db, state.write_road);
    sync::install_proposal_settlement(enforcement_settlement());
}

}  // namespace kestrune::app
