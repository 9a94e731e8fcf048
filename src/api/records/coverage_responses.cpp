/*
 * Writes the coverage counters as one flat JSON object, each total directly followed by its
 * enforceable count.
 */
#include "api/records/coverage_responses.hpp"

namespace kestrune::api::records {

// The parameter is this module's derived record, so the service's plain counters do not convert by
// themselves; they have to be wrapped first, as in EnforcementCoverage{counters}. The members
// written are the inherited ones.
void write_json(util::json::Writer& writer, const EnforcementCoverage& coverage) {
    writer.begin_object()
        .member("constraints_total", coverage.constraints_total)
        .member("constraints_enforceable", coverage.constraints_enforceable)
        .member("non_goals_total", coverage.non_goals_total)
        .member("non_goals_enforceable", coverage.non_goals_enforceable)
        .member("decisions_total", coverage.decisions_total)
        .member("decisions_enforceable", coverage.decisions_enforceable)
        .member("phases_total", coverage.phases_total)
        .member("phases_enforceable", coverage.phases_enforceable)
        .member("spec_docs_total", coverage.spec_docs_total)
        .member("spec_docs_enforceable", coverage.spec_docs_enforceable)
        .end_object();
}

}  // namespace kestrune::api::records
