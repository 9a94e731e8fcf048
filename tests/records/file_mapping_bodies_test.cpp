// CreateFileMappingRequest: three required texts; an empty glob reaches the operation.
#include "api/records/file_mapping_bodies.hpp"

#include "records/body_cases.hpp"

namespace kestrune::api::records {
namespace {

// The unknown `priority` is skipped, and the glob's characters pass through as plain text.
TEST(CreateFileMappingRequestTest, Reads) {
    testing::expect_reads<CreateFileMappingRequest>({
        {R"({"project_id":"P","glob_pattern":"src/**/*.rs","context_node_id":"N"})", {"P", "src/**/*.rs", "N"}},
        {R"({"project_id":"P","glob_pattern":"","context_node_id":"N","priority":1})", {"P", "", "N"}},
        {R"(["P","*.md","N"])", {"P", "*.md", "N"}},
    });
}

// A null glob differs from an empty one: null has the wrong type and is refused at column 37. The
// last row holds a complete record, closed at column 16, so the `x` at 17 is a trailing character
// and gives 400, not 422.
TEST(CreateFileMappingRequestTest, Refusals) {
    testing::expect_refused<CreateFileMappingRequest>({
        {R"({"project_id":"P","context_node_id":"N"})", 422, "missing field `glob_pattern` at line 1 column 40"},
        {R"({"project_id":"P","glob_pattern":null,"context_node_id":"N"})", 422,
         "glob_pattern: invalid type: null, expected a string at line 1 column 37"},
        {R"(["P","*.md"])", 422, "invalid length 2, expected struct CreateFileMappingRequest with 3 elements at line 1 column 12"},
        {R"(["P","*.md","N"]x)", 400, "trailing characters at line 1 column 17"},
    });
}

}  // namespace
}  // namespace kestrune::api::records
