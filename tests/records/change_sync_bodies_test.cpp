// SyncRequest: a required project and an optional commit whose array element is still needed.
#include "api/records/change_sync_bodies.hpp"

#include "records/body_cases.hpp"

namespace kestrune::api::records {
namespace {

TEST(SyncRequestTest, Reads) {
    testing::expect_reads<SyncRequest>({
        {R"({"project_id":"P"})", {"P", std::nullopt}},
        {R"({"project_id":"P","since_commit":"abc123"})", {"P", "abc123"}},
        {R"(["P",null])", {"P", std::nullopt}},
    });
}

TEST(SyncRequestTest, Refusals) {
    testing::expect_refused<SyncRequest>({
        {R"({"since_commit":"abc"})", 422, "missing field `project_id` at line 1 column 22"},
        {R"({"project_id":null})", 422, "project_id: invalid type: null, expected a string at line 1 column 18"},
        {R"(["P"])", 422, "invalid length 1, expected struct SyncRequest with 2 elements at line 1 column 5"},
    });
}

}  // namespace
}  // namespace kestrune::api::records
