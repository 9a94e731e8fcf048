/*
 * Writes the skipped detectors, each with its reason, as one member of a larger answer.
 */
#include "api/records/detector_skip_form.hpp"

#include "util/json/writer.hpp"

namespace kestrune::api::records {

// The caller must have an object open. With no skips the key still appears, holding an empty
// array.
void serialize_detectors_skipped_field(util::json::Writer& writer, const std::vector<DetectorSkip>& skips) {
    writer.key("detectors_skipped").begin_array();
    for (const DetectorSkip& skip : skips) {
        writer.begin_object();
        writer.member("name", skip.name);
        writer.member("reason", skip.reason);
        writer.end_object();
    }
    writer.end_array();
}

}  // namespace kestrune::api::records
