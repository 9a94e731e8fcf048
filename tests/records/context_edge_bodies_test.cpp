// CreateContextEdgeRequest: three required texts; self-edges and unknown relationships are the
// operation's to refuse.
#include "api/records/context_edge_bodies.hpp"

#include "records/body_cases.hpp"

namespace kestrune::api::records {
namespace {

// Member order in an object does not matter, and the nested value under the unknown `weight` is
// skipped whole. An empty relationship counts as present because only the JSON type is checked
// here.
TEST(CreateContextEdgeRequestTest, Reads) {
    testing::expect_reads<CreateContextEdgeRequest>({
        {R"({"source_node_id":"A","target_node_id":"B","relationship":"depends_on"})", {"A", "B", "depends_on"}},
        {R"({"relationship":"loves","target_node_id":"A","source_node_id":"A","weight":[{"x":1}]})", {"A", "A", "loves"}},
        {R"(["A","B",""])", {"A", "B", ""}},
    });
}

// Position tells the kind of refusal: the missing target is reported at the closing brace (41),
// the number at its own digit (59), the repeated key where its second spelling ends (76) and the
// surplus array element where it starts (14).
TEST(CreateContextEdgeRequestTest, Refusals) {
    testing::expect_refused<CreateContextEdgeRequest>({
        {"{}", 422, "missing field `source_node_id` at line 1 column 2"},
        {R"({"source_node_id":"A","relationship":"x"})", 422, "missing field `target_node_id` at line 1 column 41"},
        {R"({"source_node_id":"A","target_node_id":"B","relationship":3})", 422,
         "relationship: invalid type: integer `3`, expected a string at line 1 column 59"},
        {R"({"source_node_id":"A","target_node_id":"B","relationship":"x","relationship":"y"})", 422,
         "duplicate field `relationship` at line 1 column 76"},
        {R"(["A","B"])", 422, "invalid length 2, expected struct CreateContextEdgeRequest with 3 elements at line 1 column 9"},
        {R"(["A","B","x","y"])", 400, "trailing characters at line 1 column 14"},
    });
}

}  // namespace
}  // namespace kestrune::api::records
