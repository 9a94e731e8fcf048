/*
 * Writes a reconcile outcome as JSON text, with its source given by name.
 */
#include "services/reconcile/outcome.hpp"

#include "util/json/writer.hpp"

namespace kestrune::services::reconcile {

std::string_view source_name(ReconcileSource source) {
    switch (source) {
        case ReconcileSource::Git: return "Git";
        case ReconcileSource::FsSnapshot: return "FsSnapshot";
        case ReconcileSource::Seed: return "Seed";
        case ReconcileSource::Noop: return "Noop";
    }
    // Reached only by a value that no case names, such as one made by a cast.
    return "Noop";
}

std::string outcome_json(const ReconcileOutcome& outcome) {
    util::json::Writer writer;
    writer.begin_object().member("source", source_name(outcome.source)).key("batch_id");
    // The key is already written, so both branches must write one value. A seed gives
    // "batch_id":null and "counts":{"total":0}.
    if (outcome.batch_id) {
        writer.value(*outcome.batch_id);
    } else {
        writer.null();
    }
    writer.key("counts").begin_object().member("total", outcome.total).end_object();
    writer.end_object();
    return writer.take();
}

}  // namespace kestrune::services::reconcile
