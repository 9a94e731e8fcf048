// The program's answer to a developer's act that came without the page's current UI capability:
// 403 with this body.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "api/ui_capability.hpp"

namespace kestrune::testing {

inline std::string capability_refusal_body() {
    return nlohmann::json{{"error", {{"code", "FORBIDDEN"}, {"message", std::string(api::kUiCapabilityRefused)}}}}.dump();
}

}  // namespace kestrune::testing
