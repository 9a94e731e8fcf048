// The canary statistics of one positive canary tier in the private receipt export: written as
// the value of one member of the export's canary section ("positives_cross",
// "positives_same_dir"). The export is pretty-printed; the layout is the writer's style.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrune::util::json {
class Writer;
}

namespace kestrune::api::records {

struct CanaryBucket {
    std::uint64_t made = 0;
    std::uint64_t answered = 0;
    std::uint64_t flagged = 0;
    std::optional<double> tpr;  // none when no rate can be given; a non-finite rate is written as null too
};

// Writes the member `name` whose value is the bucket.
void serialize_canary_bucket(util::json::Writer& writer, std::string_view name, const CanaryBucket& bucket);

}  // namespace kestrune::api::records
