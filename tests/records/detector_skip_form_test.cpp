// The last member of a coverage summary: written after the members before it, [] when every
// detector ran.
#include "api/records/detector_skip_form.hpp"

#include <gtest/gtest.h>

#include "util/json/writer.hpp"

namespace kestrune::api::records {
namespace {

// Builds the object around the field, because the function under test writes just a key and its
// array and so needs an open object. The members before it show that the separating comma is
// written.
std::string coverage_tail(const std::vector<DetectorSkip>& skips) {
    util::json::Writer writer;
    writer.begin_object().member("baseline_present", true).member("detectors_applicable", std::uint64_t{4});
    serialize_detectors_skipped_field(writer, skips);
    writer.end_object();
    return writer.take();
}

TEST(DetectorSkipForm, NoSkipsIsWrittenAsEmptyArray) {
    EXPECT_EQ(coverage_tail({}), R"({"baseline_present":true,"detectors_applicable":4,"detectors_skipped":[]})");
}

// The newline in the second reason must be escaped, as a raw one is not allowed in a JSON string.
TEST(DetectorSkipForm, SkipsKeepListAndMemberOrder) {
    EXPECT_EQ(coverage_tail({{"phase_boundary", "no path globs"}, {"dependency", "no lock file\n"}}),
              R"({"baseline_present":true,"detectors_applicable":4,"detectors_skipped":[)"
              R"({"name":"phase_boundary","reason":"no path globs"},{"name":"dependency","reason":"no lock file\n"}]})");
}

}  // namespace
}  // namespace kestrune::api::records
