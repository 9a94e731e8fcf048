// The answer of the enforcement-coverage routes: for each kind of plan item, how many there are
// and how many of them can be enforced. All ten counts are always written.
#pragma once

#include <cstdint>

#include "api/records/response_values.hpp"

namespace kestrune::api::records {

struct EnforcementCoverage {
    std::uint64_t constraints_total = 0;
    std::uint64_t constraints_enforceable = 0;
    std::uint64_t non_goals_total = 0;
    std::uint64_t non_goals_enforceable = 0;
    std::uint64_t decisions_total = 0;
    std::uint64_t decisions_enforceable = 0;
    std::uint64_t phases_total = 0;
    std::uint64_t phases_enforceable = 0;
    std::uint64_t spec_docs_total = 0;
    std::uint64_t spec_docs_enforceable = 0;
};

void write_json(util::json::Writer& writer, const EnforcementCoverage& coverage);

}  // namespace kestrune::api::records
