// The two judgement settings that every policy evaluation takes. Built from a project's settings
// by `policy_input_of` / `project_policy_input` (zerk_settings.hpp): while the build's policy lock
// holds it is always the fixed pair below. The policy calls it `PolicyParams`.
#pragma once

namespace kestrune::services::judgement {

struct PolicyInput {
    double cost_ratio = 2.0;
    bool alert_on_deterministic = false;
    bool operator==(const PolicyInput&) const = default;
};

}  // namespace kestrune::services::judgement
