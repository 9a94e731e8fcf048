// The answer of the enforcement-coverage routes: for each kind of plan item, how many there are
// and how many of them can be enforced. All ten counts are always written, in the order of the
// coverage record's fields.
#pragma once

#include "api/records/response_values.hpp"
#include "services/enforcement/coverage.hpp"

namespace kestrune::api::records {

// The service's counters as a record of this module, so that the record writers find its writer.
struct EnforcementCoverage : services::enforcement::EnforcementCoverage {};

void write_json(util::json::Writer& writer, const EnforcementCoverage& coverage);

}  // namespace kestrune::api::records
