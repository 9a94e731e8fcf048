// Canary tiers inside the pretty-printed export: counts stay integers, a missing or non-finite
// rate is null, a whole rate keeps its ".0".
#include "api/records/canary_bucket_form.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "util/json/writer.hpp"

namespace kestrune::api::records {
namespace {

// A rate and the exact text it must be printed as; name becomes the test's suffix and must be
// unique.
struct BucketCase {
    const char* name;
    std::optional<double> tpr;
    const char* tpr_text;
};

class CanaryBucketForm : public ::testing::TestWithParam<BucketCase> {};

TEST_P(CanaryBucketForm, RateForms) {
    // Pretty style indents by two spaces for each level, so the tier's members sit at four inside
    // the enclosing object.
    util::json::Writer writer(util::json::Style::Pretty);
    writer.begin_object();
    // The serializer writes a key and its object, so an object must already be open. The counts
    // stay 12, 7 and 3 in each case while the rate varies, which shows that the rate is printed as
    // given and not worked out from the counts.
    serialize_canary_bucket(writer, "positives_cross", CanaryBucket{12, 7, 3, GetParam().tpr});
    writer.end_object();
    EXPECT_EQ(writer.str(), std::string("{\n"
                                        "  \"positives_cross\": {\n"
                                        "    \"made\": 12,\n"
                                        "    \"answered\": 7,\n"
                                        "    \"flagged\": 3,\n"
                                        "    \"tpr\": ") +
                                GetParam().tpr_text +
                                "\n"
                                "  }\n"
                                "}");
}

// NaN and infinity have no JSON form, hence null. 3.0 / 7.0 needs 17 digits to read back as the
// same double.
INSTANTIATE_TEST_SUITE_P(Cases, CanaryBucketForm,
                         ::testing::Values(BucketCase{"none", std::nullopt, "null"},
                                           BucketCase{"nan", std::numeric_limits<double>::quiet_NaN(), "null"},
                                           BucketCase{"infinite", std::numeric_limits<double>::infinity(), "null"},
                                           BucketCase{"fraction", 3.0 / 7.0, "0.42857142857142855"},
                                           BucketCase{"whole", 1.0, "1.0"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Uses the default compact style. The writer must put the comma between the tiers itself, as
// nothing is written between the two calls, and zero counts are printed, not dropped.
TEST(CanaryBucketForm, TwoTiersFollowEachOther) {
    util::json::Writer writer;
    writer.begin_object();
    serialize_canary_bucket(writer, "positives_cross", CanaryBucket{0, 0, 0, std::nullopt});
    serialize_canary_bucket(writer, "positives_same_dir", CanaryBucket{2, 2, 1, 0.5});
    writer.end_object();
    EXPECT_EQ(writer.str(), R"({"positives_cross":{"made":0,"answered":0,"flagged":0,"tpr":null},)"
                            R"("positives_same_dir":{"made":2,"answered":2,"flagged":1,"tpr":0.5}})");
}

}  // namespace
}  // namespace kestrune::api::records
