/*
 * Maps each outcome to its fixed tag and wraps that tag in a one-member object.
 */
#include "api/records/edge_change_responses.hpp"

namespace kestrune::api::records {

std::string_view tag(EdgeChangeOutcome outcome) {
    switch (outcome) {
        case EdgeChangeOutcome::Removed: return "removed";
        case EdgeChangeOutcome::Promoted: return "promoted";
        case EdgeChangeOutcome::AlreadySettled: return "already_settled";
    }
    // Reached only by a value outside the three enumerators; the switch has no default case.
    return "already_settled";
}

void write_json(util::json::Writer& writer, EdgeChangeOutcome outcome) {
    writer.begin_object().member("outcome", tag(outcome)).end_object();
}

}  // namespace kestrune::api::records
