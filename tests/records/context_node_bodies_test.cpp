// The context node bodies: creation with four optional members whose array elements are still
// needed, and the partial update whose `phase_id` and `task_id` tell "leave" from "clear".
#include "api/records/context_node_bodies.hpp"

#include "records/body_cases.hpp"

namespace kestrune::api::records {
namespace {

using testing::Refused;
using testing::Reads;

// Array and initialiser order is project_id, name, type, scope_level, scope_name, content,
// phase_id, task_id. For scope_name, phase_id and task_id absence and null both read as nullopt,
// while an empty `name` or `content` is kept as a text that was sent.
TEST(CreateContextNodeRequestTest, Reads) {
    testing::expect_reads<CreateContextNodeRequest>({
        {R"({"project_id":"P","name":"n","type":"rule","scope_level":"project","content":"c"})",
         {"P", "n", "rule", "project", std::nullopt, "c", std::nullopt, std::nullopt}},
        {R"({"task_id":"T","phase_id":"PH","content":"","scope_name":"api","scope_level":"x","type":"y","name":"","project_id":"P","extra":[{"a":1},{}]})",
         {"P", "", "y", "x", "api", "", "PH", "T"}},
        {R"({"project_id":"P","name":"n","type":"spec","scope_level":"domain","scope_name":null,"content":"c","phase_id":null,"task_id":null})",
         {"P", "n", "spec", "domain", std::nullopt, "c", std::nullopt, std::nullopt}},
        {R"(["P","n","spec","domain",null,"c",null,"T"])", {"P", "n", "spec", "domain", std::nullopt, "c", std::nullopt, "T"}},
    });
}

TEST(CreateContextNodeRequestTest, Refusals) {
    testing::expect_refused<CreateContextNodeRequest>({
        {R"({"project_id":"P","name":"n","type":"rule","scope_level":"project"})", 422,
         "missing field `content` at line 1 column 67"},
        {R"({"name":"n","type":"rule","scope_level":"project"})", 422, "missing field `project_id` at line 1 column 50"},
        {R"(["P","n","spec","domain",null,"c",null])", 422,
         "invalid length 7, expected struct CreateContextNodeRequest with 8 elements at line 1 column 39"},
        {R"(["P","n","spec","domain",null,"c",null,null,null])", 400, "trailing characters at line 1 column 45"},
        {"{\n  \"project_id\": \"P\",\n  \"name\": null\n}", 422,
         "name: invalid type: null, expected a string at line 3 column 14"},
        {R"({"project_id":"P","content":"a","content":"b"})", 422, "duplicate field `content` at line 1 column 41"},
    });
}

// The outer optional says whether the member was sent and the inner one holds its value.
// `in_place` engages the outer with an empty inner, which a plain `std::nullopt` would not do:
// that would leave the outer empty and mean keep.
const std::optional<std::optional<std::string>> kClear{std::in_place};
const std::optional<std::optional<std::string>> kKeep;

// The returned optional<string> becomes the inner value of an engaged outer one, so both levels
// are set.
std::optional<std::optional<std::string>> set_to(std::string id) { return std::optional<std::string>(std::move(id)); }

// Null is dropped for the first six members but recorded for phase_id and task_id. The array form
// has no way to say keep for those two: eight nulls clear both, while `{}` leaves both alone.
TEST(UpdateContextNodeRequestTest, ReadsLeaveClearAndSet) {
    const auto n = std::nullopt;
    testing::expect_reads<UpdateContextNodeRequest>({
        {"{}", {}},
        {R"({"phase_id":null})", {n, n, n, n, n, n, kClear, kKeep}},
        {R"({"name":null,"type":null,"scope_level":null,"scope_name":null,"content":null,"active":null})", {}},
        {R"({"phase_id":"PH","task_id":null,"active":false,"name":"n"})", {"n", n, n, n, n, false, set_to("PH"), kClear}},
        {R"([null,null,null,null,null,null,null,null])", {n, n, n, n, n, n, kClear, kClear}},
        {R"(["n","spec","feature","f","c",true,"PH","T"])", {"n", "spec", "feature", "f", "c", true, set_to("PH"), set_to("T")}},
    });
}

// Even a null counts as a sent phase_id, so the second key is a duplicate.
TEST(UpdateContextNodeRequestTest, Refusals) {
    testing::expect_refused<UpdateContextNodeRequest>({
        // The three-state members are not defaulted: their elements may not be left off.
        {R"([null,null,null,null,null,null,null])", 422,
         "invalid length 7, expected struct UpdateContextNodeRequest with 8 elements at line 1 column 36"},
        {"[]", 422, "invalid length 0, expected struct UpdateContextNodeRequest with 8 elements at line 1 column 2"},
        {R"({"active":"true"})", 422, "active: invalid type: string \"true\", expected a boolean at line 1 column 16"},
        {R"({"task_id":5})", 422, "task_id: invalid type: integer `5`, expected a string at line 1 column 12"},
        {R"({"phase_id":null,"phase_id":"PH"})", 422, "duplicate field `phase_id` at line 1 column 27"},
        {"null", 422, "invalid type: null, expected struct UpdateContextNodeRequest at line 1 column 4"},
    });
}

}  // namespace
}  // namespace kestrune::api::records
