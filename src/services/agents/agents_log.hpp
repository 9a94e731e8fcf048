// The log targets of the agents service, and the one way its operations rewrite the manifest.
#pragma once

#include "services/agents/agents_service.hpp"

namespace kestrune::services::agents {

inline constexpr const char* kAgentsTarget = "kestrune_lib::services::agents";
inline constexpr const char* kResyncTarget = "kestrune_lib::services::agents::resync";

// A failed rewrite never changes an operation's answer: it is logged at WARN with `failure_message`.
void rewrite_manifest_or_warn(const ManifestRewrite& rewrite_manifest, const char* failure_message);

}  // namespace kestrune::services::agents
