// A task's acceptance criteria as the ordered list of criterion texts: one per line, bullets,
// numbers and check boxes stripped, and a line holding two or more numbered items ("1. a 2. b")
// cut at each. The judgement numbers the result; no limit on count or length applies here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrune::services::receipt {

// Each text non-empty and trimmed (Unicode White_Space), in input order. Pure; never fails.
std::vector<std::string> parse_acceptance_criteria(std::string_view criteria);

}  // namespace kestrune::services::receipt
