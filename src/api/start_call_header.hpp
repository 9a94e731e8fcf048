// The header that carries the id the start's queue gave a hook call it answered before the router
// served (startup/opening_api.hpp). The queue sets it on the calls it passes on, and the opening
// handler takes it off every request that comes from outside, so only the program's own queue
// speaks it; the hook routes store it with the call's rows (services/hooks/hook_intake.hpp).
#pragma once

#include <string_view>

namespace kestrune::api {

inline constexpr std::string_view kStartCallHeader = "X-Kestrune-Start-Call";

}  // namespace kestrune::api
