// The answer of POST /import/apply: the counts of what the apply wrote and the reasons of the
// items whose content was withheld, members in their fixed order; then what it set and copied
// beside the nodes (`tech_stack_entries`, `decisions_imported`, `project_fields_set`).
#pragma once

#include <string>

namespace kestrune::services::project_import {
struct ApplyResult;
}

namespace kestrune::api::records {

std::string apply_result_json(const services::project_import::ApplyResult& result);

}  // namespace kestrune::api::records
