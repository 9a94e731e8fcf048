// The active-ticket bodies: every member optional, a missing or null task clearing the ticket;
// the array forms still need every element.
#include "api/records/active_ticket_bodies.hpp"

#include "records/body_cases.hpp"

namespace kestrune::api::records {
namespace {

// A missing key, an explicit null and a null array slot give equal records, so code holding the
// record cannot tell them apart.
TEST(SetActiveTicketBodyTest, Reads) {
    testing::expect_reads<SetActiveTicketBody>({
        {"{}", {std::nullopt}},
        {R"({"task_id":null})", {std::nullopt}},
        {"[null]", {std::nullopt}},
        {R"({"task_id":"T"})", {"T"}},
        {R"(["T"])", {"T"}},
    });
}

// The empty object reads but the empty array does not: a slot may be null, yet it must be there.
TEST(SetActiveTicketBodyTest, Refusals) {
    testing::expect_refused<SetActiveTicketBody>({
        {"[]", 422, "invalid length 0, expected struct SetActiveTicketBody with 1 element at line 1 column 2"},
        {R"({"task_id":5})", 422, "task_id: invalid type: integer `5`, expected a string at line 1 column 12"},
    });
}

// The array order is task, session hint, directory; project_id is no member, so it is skipped.
TEST(SetActiveTicketMcpBodyTest, Reads) {
    testing::expect_reads<SetActiveTicketMcpBody>({
        {R"({"task_id":"T","project_id":"other"})", {"T", std::nullopt, std::nullopt}},
        {R"({"cwd":"/repo/wt","agent_session_hint":"s1"})", {std::nullopt, "s1", "/repo/wt"}},
        {R"(["T",null,"/repo"])", {"T", std::nullopt, "/repo"}},
    });
}

// A refused sequence is placed at the character before its bracket, here the colon in column 7,
// while a refused number or null is placed at its own last character.
TEST(SetActiveTicketMcpBodyTest, Refusals) {
    testing::expect_refused<SetActiveTicketMcpBody>({
        {R"(["T"])", 422, "invalid length 1, expected struct SetActiveTicketMcpBody with 3 elements at line 1 column 5"},
        {R"({"cwd":["/repo"]})", 422, "cwd: invalid type: sequence, expected a string at line 1 column 7"},
    });
}

}  // namespace
}  // namespace kestrune::api::records
