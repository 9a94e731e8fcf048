// The log targets of the agents service.
#pragma once

namespace kestrune::services::agents {

inline constexpr const char* kAgentsTarget = "kestrune_lib::services::agents";
inline constexpr const char* kResyncTarget = "kestrune_lib::services::agents::resync";

}  // namespace kestrune::services::agents
