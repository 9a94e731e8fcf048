/*
 * Runs three request bodies that hold one required text through the shared reading checks.
 */
#include "api/records/drift_bodies.hpp"

#include "records/record_reading_cases.hpp"

namespace kestrune::api::records {
namespace {

using namespace testing;

TEST(DriftBodiesTest, OneRequiredText) {
    expect_one_required_text<DriftCheckRequest>("project_id", &DriftCheckRequest::project_id);
    expect_one_required_text<SetBaselineRequest>("project_id", &SetBaselineRequest::project_id);
    expect_one_required_text<AcknowledgeReportRequest>("id", &AcknowledgeReportRequest::id);
}

// `report_id` is skipped as unknown, so the body ends at column 18 with `id` still missing.
TEST(DriftBodiesTest, AcknowledgeNamesTheReportId) {
    expect_refusals<AcknowledgeReportRequest>({
        mismatch(R"({"report_id":"r1"})", "missing field `id` at line 1 column 18"),
    });
}

}  // namespace
}  // namespace kestrune::api::records
