/*
 * Runs the shared table for records of one required text against AddRelatedProjectBody, in object
 * and array form, with its refusals.
 */
#include "api/records/related_project_bodies.hpp"

#include "records/record_reading_cases.hpp"

namespace kestrune::api::records {
namespace {

TEST(AddRelatedProjectBodyTest, OneRequiredText) {
    testing::expect_one_required_text<AddRelatedProjectBody>("related_project_id",
                                                             &AddRelatedProjectBody::related_project_id);
}

}  // namespace
}  // namespace kestrune::api::records
