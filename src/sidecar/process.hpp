// The MCP server child's environment: what the launch sets over the program's own.
//
// Always, in this order: KESTRUNE_PROJECT_TOKEN, KESTRUNE_SIDECAR_HEALTH_PORT ("0" when health
// checks are off), KESTRUNE_DIE_WITH_PARENT=1, KESTRUNE_PARENT_PID, KESTRUNE_PARENT_START_HINT
// (whole unix seconds at the launch, "0" before 1970) and an empty NODE_OPTIONS, so options the
// program was started with never reach the child. Then KESTRUNE_MCP_HTTP_PORT when the port is not
// 0, and KESTRUNE_MANIFEST_PATH when the program has it, non-empty and valid UTF-8 (WARN "KESTRUNE_
// MANIFEST_PATH is not valid UTF-8; not forwarding it to the sidecar", target
// "kestrune_lib::sidecar::process", when it is not).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "sidecar/sidecar_manager.hpp"

namespace kestrune::sidecar {

inline constexpr std::string_view kProcessLogTarget = "kestrune_lib::sidecar::process";
inline constexpr std::string_view kManifestPathVariable = "KESTRUNE_MANIFEST_PATH";

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// What the environment is made from besides the configuration.
struct SidecarEnvInputs {
    pid_t parent_pid = 0;
    std::chrono::system_clock::time_point now;
    // The program's own KESTRUNE_MANIFEST_PATH as raw bytes; none when it is not set.
    std::optional<std::string> manifest_path;
};

// The inputs of a launch now: this process, this moment, this process's environment.
SidecarEnvInputs current_env_inputs();

EnvPairs sidecar_environment(const SidecarConfig& config, const SidecarEnvInputs& inputs);

}  // namespace kestrune::sidecar
