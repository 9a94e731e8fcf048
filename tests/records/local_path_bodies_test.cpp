/*
 * Runs the shared checks for a single required text, given the JSON name and the member it fills.
 */
#include "api/records/local_path_bodies.hpp"

#include "records/record_reading_cases.hpp"

namespace kestrune::api::records {
namespace {

TEST(UpdateLocalPathRequestTest, OneRequiredText) {
    testing::expect_one_required_text<UpdateLocalPathRequest>("local_path", &UpdateLocalPathRequest::local_path);
}

}  // namespace
}  // namespace kestrune::api::records
