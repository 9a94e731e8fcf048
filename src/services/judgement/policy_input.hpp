// The two judgement settings that every policy evaluation takes (cost ratio, alert on
// deterministic findings): the policy's own parameter record. Built from a project's settings by
// `policy_input_of` / `project_policy_input` (zerk_settings.hpp): while the build's policy lock
// holds it is always 2.0 and false.
#pragma once

#include "services/policy/rung.hpp"

namespace kestrune::services::judgement {

using PolicyInput = policy::PolicyParams;

}  // namespace kestrune::services::judgement
