/*
 * Writes a derivation run's summary as one object, the run id and counts first and the errors
 * last.
 */
#include "api/records/derive_run_summary.hpp"

#include "context_engine/edges/deriver.hpp"

namespace kestrune::api::records {

void write_json(util::json::Writer& writer, const context_engine::edges::DeriveOutcome& outcome) {
    writer.begin_object()
        .member("run_id", outcome.run_id)
        .member("edges_added", outcome.edges_added)
        .member("edges_refreshed", outcome.edges_refreshed)
        .member("removals_proposed", outcome.removals_proposed)
        .member("candidates_below_threshold", outcome.candidates_below_threshold)
        .key("errors");
    // The chain above ends on an open key, so this array must come next, before another member or
    // the closing brace.
    write_texts(writer, outcome.errors);
    writer.end_object();
}

}  // namespace kestrune::api::records
