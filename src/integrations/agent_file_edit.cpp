#include "integrations/agent_file_edit.hpp"

#include <string>

#include "integrations/agent_file_issues.hpp"

namespace kestrune::integrations {
namespace {

// How often an edit reads the file again that another writer replaced meanwhile: each try takes a
// few milliseconds, and an agent granting permissions in a burst writes every few milliseconds.
constexpr int kEditAttempts = 32;

constexpr std::string_view kLetItFinish = "Let the agent finish what it is doing";

IntegrationError kept_changing(std::string_view relative, std::string_view agent_display, EditRoad road) {
    if (road == EditRoad::Disconnect) {
        return new_agent_issue(relative, agent_display,
                               "kept changing while Kestrune took its entries out of it (the agent writing it as it "
                               "runs)",
                               kLetItFinish);
    }
    return IntegrationError::LeftUntouched{
        std::string(relative), std::string(agent_display),
        "it kept changing while Kestrune put its entries in (the agent writing it as it runs); let the agent finish "
        "what it is doing"};
}

}  // namespace

IntegrationResult<void> edit_while_unchanged(std::string_view relative, std::string_view agent_display, EditRoad road,
                                             const std::function<IntegrationResult<bool>()>& attempt) {
    for (int tried = 0; tried < kEditAttempts; ++tried) {
        auto landed = attempt();
        if (!landed) return std::unexpected(std::move(landed.error()));
        if (*landed) return {};
    }
    return std::unexpected(kept_changing(relative, agent_display, road));
}

}  // namespace kestrune::integrations
