// The answer of POST /import/apply: the counts of what the apply wrote and the reasons of the
// items whose content was withheld, members in their fixed order.
#pragma once

#include <string>

namespace kestrune::services::project_import {
struct ApplyResult;
}

namespace kestrune::api::records {

std::string apply_result_json(const services::project_import::ApplyResult& result);

}  // namespace kestrune::api::records
