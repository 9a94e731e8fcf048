// The JSON form of the detectors a drift check skipped: the member "detectors_skipped", the last
// of a coverage summary, always written ([] when every detector ran).
#pragma once

#include <string>
#include <vector>

namespace kestrune::util::json {
class Writer;
}

namespace kestrune::api::records {

struct DetectorSkip {
    std::string name;    // the detector
    std::string reason;  // why it did not run
};

// Writes the member "detectors_skipped" into the object being written: the skips in list order.
void serialize_detectors_skipped_field(util::json::Writer& writer, const std::vector<DetectorSkip>& skips);

}  // namespace kestrune::api::records
