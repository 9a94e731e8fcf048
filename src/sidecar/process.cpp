/*
 * Builds the variables for the MCP server child in two steps. The process ID, the clock and the
 * inherited manifest path are first gathered into one value; the list is then computed from that
 * value and the configuration, so equal inputs give an equal list. The program's own environment
 * is read but not changed.
 */
#include "sidecar/process.hpp"

#include <cstdlib>

#include <unistd.h>

#include "logging/log.hpp"
#include "util/text.hpp"

namespace kestrune::sidecar {

SidecarEnvInputs current_env_inputs() {
    SidecarEnvInputs inputs;
    inputs.parent_pid = ::getpid();
    inputs.now = std::chrono::system_clock::now();
    // A variable that is set but empty still gives an engaged, empty string here;
    // sidecar_environment filters it out.
    if (const char* value = std::getenv(std::string(kManifestPathVariable).c_str())) inputs.manifest_path = value;
    return inputs;
}

EnvPairs sidecar_environment(const SidecarConfig& config, const SidecarEnvInputs& inputs) {
    const auto since_epoch = inputs.now.time_since_epoch();
    // The cast drops the fraction, so 12.9 s after the epoch becomes "12".
    const auto seconds = since_epoch.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    EnvPairs env{
        {"KESTRUNE_PROJECT_TOKEN", config.project_token},
        {"KESTRUNE_SIDECAR_HEALTH_PORT", std::to_string(config.health_port)},
        {"KESTRUNE_DIE_WITH_PARENT", "1"},
        {"KESTRUNE_PARENT_PID", std::to_string(inputs.parent_pid)},
        {"KESTRUNE_PARENT_START_HINT", std::to_string(seconds)},
        {"NODE_OPTIONS", ""},
    };
    if (config.mcp_http_port != 0) env.emplace_back("KESTRUNE_MCP_HTTP_PORT", std::to_string(config.mcp_http_port));
    if (inputs.manifest_path && !inputs.manifest_path->empty()) {
        if (util::text::is_valid_utf8(*inputs.manifest_path)) {
            env.emplace_back(std::string(kManifestPathVariable), *inputs.manifest_path);
        } else {
            logging::warn(kProcessLogTarget, "KESTRUNE_MANIFEST_PATH is not valid UTF-8; not forwarding it to the sidecar");
        }
    }
    return env;
}

}  // namespace kestrune::sidecar
