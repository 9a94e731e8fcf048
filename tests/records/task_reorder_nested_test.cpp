// The reorder list read as the value of `updates`, the member that holds it in the reorder body.
#include "api/records/task_reorder_nested.hpp"

#include <gtest/gtest.h>

#include "records/body_cases.hpp"

namespace kestrune::api::records {
namespace {

using namespace testing;

// The entries as "(id:order)", or the answer a client would get for the body holding them.
std::string read_updates(std::string_view value) {
    // The parser sees the value alone, so columns count from its start: a null is refused at
    // column 4 here, but at column 15 in {"updates":null}.
    util::json::Parser parser(value);
    // The name is not in the parsed text. It is passed in to begin the path of each refusal, as in
    // updates[0].id.
    auto read = deserialize_reorder_task_update(parser, "updates");
    if (read) {
        // Looks for leftover text only after a good read, so an earlier error is not overwritten.
        // Leftovers turn the list that was read into a failure with an empty path.
        if (auto end = parser.finish(); !end) read = std::unexpected(util::json::syntax_failure("", end.error()));
    }
    // Tested again because the check above may have replaced a good result with an error.
    if (!read) {
        auto rejection = body_rejection(read.error());
        return fmt::format("{} {}", rejection.status(), rejection.text);
    }
    std::string out;
    for (const auto& u : *read) out += fmt::format("({}:{})", u.id, u.task_order);
    return out;
}

// Both ends of the i64 range are accepted, as are zero, a negative order and an empty id. Object
// and array entries can be mixed in one list.
TEST(TaskReorderNested, ReadsEntriesInOrder) {
    const struct {
        std::string value;
        std::string read;
    } cases[] = {
        {"[]", ""},
        {R"([{"id":"t1","task_order":-3},["t2",0],{"task_order":7,"id":""}])", "(t1:-3)(t2:0)(:7)"},
        {R"([["a",9223372036854775807],["b",-9223372036854775808]])", "(a:9223372036854775807)(b:-9223372036854775808)"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_updates(c.value), c.read) << c.value;
}

TEST(TaskReorderNested, RefusesOtherShapes) {
    // A map in place of the list is reported at column 0, before its brace is consumed, while a
    // null is reported after its last letter. 1e3 counts as floating point even though it is
    // whole, and the message prints it as 1000.0. A third element in an entry is a syntax refusal
    // that still names updates[0].
    const Refusal cases[] = {
        {"null", shape("updates: invalid type: null, expected a sequence at line 1 column 4")},
        {"{}", shape("updates: invalid type: map, expected a sequence at line 1 column 0")},
        {"[3]", shape("updates[0]: invalid type: integer `3`, expected struct ReorderTaskUpdate at line 1 column 2")},
        {"[null]", shape("updates[0]: invalid type: null, expected struct ReorderTaskUpdate at line 1 column 5")},
        {R"([{"id":"t","task_order":1.5}])",
         shape("updates[0].task_order: invalid type: floating point `1.5`, expected i64 at line 1 column 27")},
        {R"([{"id":"t","task_order":1e3}])",
         shape("updates[0].task_order: invalid type: floating point `1000.0`, expected i64 at line 1 column 27")},
        {R"([{"id":"t","task_order":9223372036854775808}])",
         shape("updates[0].task_order: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 43")},
        {R"([{"id":"t","task_order":"3"}])",
         shape("updates[0].task_order: invalid type: string \"3\", expected i64 at line 1 column 27")},
        {R"([{"id":"t","task_order":null}])", shape("updates[0].task_order: invalid type: null, expected i64 at line 1 column 28")},
        {R"([{"id":1,"task_order":1}])", shape("updates[0].id: invalid type: integer `1`, expected a string at line 1 column 8")},
        {R"([{"phase_id":"p","id":"t","task_order":1}])",
         shape("updates[0].phase_id: unknown field `phase_id`, expected `id` or `task_order` at line 1 column 12")},
        {R"([["t",1],{"ID":"t"}])",
         shape("updates[1].ID: unknown field `ID`, expected `id` or `task_order` at line 1 column 14")},
        {R"([{}])", shape("updates[0]: missing field `id` at line 1 column 3")},
        {R"([{"id":"t"}])", shape("updates[0]: missing field `task_order` at line 1 column 11")},
        {R"([{"id":"t","id":"u"}])", shape("updates[0]: duplicate field `id` at line 1 column 15")},
        {R"([["t"]])", shape("updates[0]: invalid length 1, expected struct ReorderTaskUpdate with 2 elements at line 1 column 6")},
        {R"([["t",1,2]])", syntax("updates[0]: trailing characters at line 1 column 9")},
    };
    // A value accepted by mistake also fails here, since read_updates would return its entries
    // instead of a refusal.
    for (const auto& c : cases) EXPECT_EQ(read_updates(c.body), c.answer) << c.body;
}

}  // namespace
}  // namespace kestrune::api::records
