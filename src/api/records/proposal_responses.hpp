// The answers of the proposal routes: one enforcement proposal with all its members, and a list of
// them as a bare JSON array.
//
// `payload` is the stored text as it is (a JSON object's text when well formed; the page parses
// it for display), `enforceable` a boolean; every other member is text.
#pragma once

#include <vector>

#include "api/records/response_values.hpp"
#include "db/queries/enforcement.hpp"

namespace kestrune::api::records {

// The stored proposal as a record of this module, so that the record writers find its writer.
struct EnforcementProposal : db::queries::EnforcementProposal {};

void write_json(util::json::Writer& writer, const EnforcementProposal& proposal);
void write_json(util::json::Writer& writer, const std::vector<EnforcementProposal>& proposals);

}  // namespace kestrune::api::records
