// The answer of a rederive: the derivation run's summary, written as
// {"run_id","edges_added","edges_refreshed","removals_proposed","candidates_below_threshold","errors"}
// in this order, the counts as integers and the errors as an array of strings in the run's order.
#pragma once

#include "api/records/response_values.hpp"

namespace kestrune::context_engine::edges {
struct DeriveOutcome;
}

namespace kestrune::api::records {

void write_json(util::json::Writer& writer, const context_engine::edges::DeriveOutcome& outcome);

}  // namespace kestrune::api::records
