// The rollback body as the API reads it: any signed 64-bit snapshot id, in either form, and
// the exact refusals at and beyond the edges of that range.
#include "api/records/rollback_bodies.hpp"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "records/refusal_text.hpp"

namespace kestrune::api::records {
namespace {

using api::testing::refusal_text;
using api::testing::RefusalCase;
using api::testing::shape_refusal;
using api::testing::syntax_refusal;

TEST(RollbackBodiesTest, ReadsAnySigned64BitId) {
    const std::pair<std::string_view, std::int64_t> cases[] = {
        {R"({"snapshot_id":7})", 7},
        {R"({"snapshot_id":-1,"snapshot_id_hint":"x"})", -1},
        {R"({"snapshot_id":0})", 0},
        {R"({"snapshot_id":9223372036854775807})", INT64_MAX},
        {R"({"snapshot_id":-9223372036854775808})", INT64_MIN},
        {"[7]", 7},
    };
    for (const auto& [body, id] : cases) {
        SCOPED_TRACE(body);
        auto read = read_json_body<RollbackRequest>(body);
        ASSERT_TRUE(read) << read.error().text;
        EXPECT_EQ(read->snapshot_id, id);
    }
}

TEST(RollbackBodiesTest, Refusals) {
    const RefusalCase cases[] = {
        {"{}", shape_refusal("missing field `snapshot_id` at line 1 column 2")},
        {R"({"snapshot_id":null})", shape_refusal("snapshot_id: invalid type: null, expected i64 at line 1 column 19")},
        {R"({"snapshot_id":"7"})",
         shape_refusal("snapshot_id: invalid type: string \"7\", expected i64 at line 1 column 18")},
        {R"({"snapshot_id":7.5})",
         shape_refusal("snapshot_id: invalid type: floating point `7.5`, expected i64 at line 1 column 18")},
        {R"({"snapshot_id":3.0})",
         shape_refusal("snapshot_id: invalid type: floating point `3.0`, expected i64 at line 1 column 18")},
        {R"({"snapshot_id":1e3})",
         shape_refusal("snapshot_id: invalid type: floating point `1000.0`, expected i64 at line 1 column 18")},
        // Above the signed range the value is still an integer, just not one that fits.
        {R"({"snapshot_id":9223372036854775808})",
         shape_refusal("snapshot_id: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 34")},
        {R"({"snapshot_id":18446744073709551615})",
         shape_refusal("snapshot_id: invalid value: integer `18446744073709551615`, expected i64 at line 1 column 35")},
        {R"({"snapshot_id":7,"snapshot_id":7})", shape_refusal("duplicate field `snapshot_id` at line 1 column 30")},
        {R"({"snapshot_id":1e400})", syntax_refusal("snapshot_id: number out of range at line 1 column 20")},
        {"[]", shape_refusal("invalid length 0, expected struct RollbackRequest with 1 element at line 1 column 2")},
        {R"(["7"])", shape_refusal("[0]: invalid type: string \"7\", expected i64 at line 1 column 4")},
        {"[7,8]", syntax_refusal("trailing characters at line 1 column 4")},
        {"7", shape_refusal("invalid type: integer `7`, expected struct RollbackRequest at line 1 column 1")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(refusal_text<RollbackRequest>(c.body), c.expected);
    }
}

// Beyond the unsigned range, or below the signed one, the number is only a float to the
// reader, so it is a wrong type; how that float is printed is the reader's own.
TEST(RollbackBodiesTest, IdsBeyondEitherIntegerRangeAreWrongTypes) {
    for (std::string_view id : {"18446744073709551616", "-9223372036854775809"}) {
        const std::string body = fmt::format(R"({{"snapshot_id":{}}})", id);
        SCOPED_TRACE(body);
        EXPECT_THAT(
            refusal_text<RollbackRequest>(body),
            ::testing::AllOf(::testing::StartsWith(shape_refusal("snapshot_id: invalid type: floating point `")),
                             ::testing::EndsWith(fmt::format("`, expected i64 at line 1 column {}", body.size() - 1))));
    }
}

}  // namespace
}  // namespace kestrune::api::records
