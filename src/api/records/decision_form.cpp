/*
 * Hands the decision to the decision service's writer, so the member list is kept in one place.
 */
#include "api/records/decision_form.hpp"

#include "services/decisions/decision_json.hpp"

namespace kestrune::api::records {

void serialize_decision(util::json::Writer& writer, const Decision& decision) {
    services::decisions::write_decision_json(writer, decision);
}

}  // namespace kestrune::api::records
