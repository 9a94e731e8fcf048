/*
 * Reads verdict bodies from their object and array forms and checks the fields, then checks the
 * exact refusals. A body of the wrong shape is a mismatch, while text that breaks JSON itself is
 * malformed.
 */
#include "api/records/verdict_bodies.hpp"

#include "records/record_reading_cases.hpp"

namespace kestrune::api::records {
namespace {

using namespace testing;

// In the object form the note may be absent; in the array form its place must be filled, if only
// with null.
TEST(VerdictBodyTest, NoteIsOptionalButItsPositionIsNot) {
    struct Case {
        std::string body;
        std::string verdict;
        std::optional<std::string> note;
    };
    // Unknown members are skipped without counting their nesting.
    const std::string deep_unknown = R"({"verdict":"x","deep":)" + std::string(300, '[') + std::string(300, ']') + "}";
    // The member `Verdict` with a number is skipped as unknown, since names are matched with their
    // case.
    for (const auto& c : std::vector<Case>{
             {R"({"verdict":"on_plan"})", "on_plan", std::nullopt},
             {R"({"note":null,"verdict":""})", "", std::nullopt},
             {R"({"verdict":"off_plan","note":"","Verdict":7})", "off_plan", ""},
             {R"(["on_plan",null])", "on_plan", std::nullopt},
             {R"(["on_plan","why"])", "on_plan", "why"},
             {deep_unknown, "x", std::nullopt},
         }) {
        SCOPED_TRACE(c.body);
        const auto body = accepted<VerdictBody>(c.body);
        EXPECT_EQ(body.verdict, c.verdict);
        EXPECT_EQ(body.note, c.note);
    }
    // An unknown member's value must still be valid JSON, so the unclosed string under `x` is
    // refused. A third array element is malformed at its first character, column 17.
    expect_refusals<VerdictBody>({
        mismatch("{}", "missing field `verdict` at line 1 column 2"),
        mismatch(R"({"Verdict":"on_plan"})", "missing field `verdict` at line 1 column 21"),
        mismatch(R"(["on_plan"])", "invalid length 1, expected struct VerdictBody with 2 elements at line 1 column 11"),
        mismatch(R"({"verdict":"a","note":1})", "note: invalid type: integer `1`, expected a string at line 1 column 23"),
        mismatch(R"({"verdict":"a","note":null,"note":"b"})", "duplicate field `note` at line 1 column 33"),
        mismatch("7", "invalid type: integer `7`, expected struct VerdictBody at line 1 column 1"),
        malformed(R"(["on_plan",null,null])", "trailing characters at line 1 column 17"),
        malformed(R"({"verdict":"a","x":"open)", "x: EOF while parsing a string at line 1 column 24"),
    });
}

}  // namespace
}  // namespace kestrune::api::records
