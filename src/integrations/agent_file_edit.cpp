/*
 * Repeats a read-modify-write until its write lands or none is needed, up to a fixed number of
 * tries, and builds the connect of a token file on that loop. `connect_token_file` makes the edit
 * once up front to learn whether there is anything to write, settles the git side, and gives that
 * same edit to the first try; later tries make it anew. The loop knows nothing of the file's
 * content and goes by what `attempt` reports.
 */
#include "integrations/agent_file_edit.hpp"

#include <string>
#include <utility>

#include "integrations/agent_file_issues.hpp"
#include "integrations/gitignore_entries.hpp"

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
        // An error ends the loop at once; only a `false` leads to another try, without a pause in
        // between.
        if (!landed) return std::unexpected(std::move(landed.error()));
        if (*landed) return {};
    }
    return std::unexpected(kept_changing(relative, agent_display, road));
}

IntegrationResult<TokenFileConnected> connect_token_file(const std::filesystem::path& root, std::string_view relative,
                                                         std::string_view agent_display,
                                                         const std::function<IntegrationResult<AgentFileEdit>()>& edit) {
    auto edited = edit();
    if (!edited) return std::unexpected(std::move(edited.error()));
    TokenFileConnected outcome;
    if (!edited->text) {
        // Nothing to write; the token already on disk must still be kept out of git.
        auto ignored = add_gitignore_entry(root, relative);
        if (!ignored) return std::unexpected(std::move(ignored.error()));
        outcome.gitignore_updated = *ignored == GitignoreOutcome::Written;
        return outcome;
    }
    auto prepared = prepare_token_write(root, relative, agent_display, TokenContent::Holds);
    // Checked before the token goes to disk, so a refusal returns with the agent's file unwritten.
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    bool first = true;
    auto written = edit_while_unchanged(relative, agent_display, EditRoad::Connect, [&]() -> IntegrationResult<bool> {
        // `exchange` returns true only the first time, so the first try uses the edit made before
        // git was asked. If the file changed in that time, the write reports false and the edit is
        // made again.
        if (!std::exchange(first, false)) {
            edited = edit();
            if (!edited) return std::unexpected(std::move(edited.error()));
        }
        // An edit made again can find the entry already in place. That counts as done, with
        // `written` still false.
        if (!edited->text) return true;
        auto landed = write_token_file_if_unchanged(root, relative, edited->read, *edited->text, TokenContent::Holds);
        outcome.written = landed && *landed;
        return landed;
    });
    if (!written) return std::unexpected(std::move(written.error()));
    outcome.gitignore_updated = *prepared;
    return outcome;
}

}  // namespace kestrune::integrations
