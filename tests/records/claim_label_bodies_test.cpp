// LabelBody as POST /claims/:hash/label reads it: three leading members, three that may be left
// off, and a plain `attention` flag that refuses null.
#include "api/records/claim_label_bodies.hpp"

#include "records/body_cases.hpp"

namespace kestrune::api::records {
namespace {

using testing::Refused;
using testing::Reads;

// The array order is ticket_id, label, ms_to_tap, attention, belongs_to_task_id, label_key, which
// is also the order of the expected initialisers. An object may leave out the last four, and
// `attention` then reads as false. An array must reach ms_to_tap, if only with null, so three
// elements are the shortest form accepted.
TEST(LabelBodyTest, Reads) {
    // 4294967295 is the largest u32, so its row and the 4294967296 refusal below pin both sides of
    // the limit.
    testing::expect_reads<LabelBody>({
        {R"({"ticket_id":"T","label":"expected"})", {"T", "expected", std::nullopt, false, std::nullopt, std::nullopt}},
        {R"({"label_key":"k","belongs_to_task_id":"U","attention":true,"ms_to_tap":4294967295,"label":"not_mine","ticket_id":"T"})",
         {"T", "not_mine", 4294967295u, true, "U", "k"}},
        {R"({"ticket_id":"T","label":"x","ms_to_tap":null,"belongs_to_task_id":null,"label_key":null})",
         {"T", "x", std::nullopt, false, std::nullopt, std::nullopt}},
        // The operation, not the reader, refuses answers slower than a day.
        {R"({"ticket_id":"T","label":"x","ms_to_tap":86400001})", {"T", "x", 86400001u, false, std::nullopt, std::nullopt}},
        // Texts pass untouched; unknown members (a key differing only in case among them) are skipped.
        {R"({"ticket_id":"","label":" Expected ","Label":1,"extra":[{"a":[1,{"b":null}]}]})",
         {"", " Expected ", std::nullopt, false, std::nullopt, std::nullopt}},
        {R"(["T","expected",12])", {"T", "expected", 12u, false, std::nullopt, std::nullopt}},
        {R"(["T","x",null,true])", {"T", "x", std::nullopt, true, std::nullopt, std::nullopt}},
        {R"(["T","x",null,false,"U","k"])", {"T", "x", std::nullopt, false, "U", "k"}},
    });
}

// Shape errors answer 422, whereas leftover text or a surplus element after a complete record
// answers 400. With two required members missing, as in `{}`, the first in field order is named. A
// duplicate is caught as soon as its second key has been read: in the `label` row that key ends at
// column 36, before the value "b" is looked at.
TEST(LabelBodyTest, Refusals) {
    // The 6 in the length message is the full record size, not the minimum, and the length is the
    // position, from 0, of the first element that was needed and not found: `["T"]` stops at 1.
    // Elements are named by index, so a null `attention` in an array is reported as `[3]`.
    testing::expect_refused<LabelBody>({
        {"{}", 422, "missing field `ticket_id` at line 1 column 2"},
        {R"({"label":"x"})", 422, "missing field `ticket_id` at line 1 column 13"},
        {R"({"ticket_id":"T"})", 422, "missing field `label` at line 1 column 17"},
        {R"({"ticket_id":"T","label":"a","label":"b"})", 422, "duplicate field `label` at line 1 column 36"},
        {R"({"ticket_id":"T","label":"x","attention":null})", 422,
         "attention: invalid type: null, expected a boolean at line 1 column 45"},
        {R"({"ticket_id":"T","label":"x","ms_to_tap":4294967296})", 422,
         "ms_to_tap: invalid value: integer `4294967296`, expected u32 at line 1 column 51"},
        {R"({"ticket_id":"T","label":"x","ms_to_tap":-1})", 422,
         "ms_to_tap: invalid value: integer `-1`, expected u32 at line 1 column 43"},
        {R"({"ticket_id":"T","label":"x","ms_to_tap":1.5})", 422,
         "ms_to_tap: invalid type: floating point `1.5`, expected u32 at line 1 column 44"},
        {R"({"ticket_id":"T","label":"x","ms_to_tap":"12"})", 422,
         "ms_to_tap: invalid type: string \"12\", expected u32 at line 1 column 45"},
        {R"({"ticket_id":"T","label":"x","label_key":7})", 422,
         "label_key: invalid type: integer `7`, expected a string at line 1 column 42"},
        {R"(["T","x"])", 422, "invalid length 2, expected struct LabelBody with 6 elements at line 1 column 9"},
        {R"(["T"])", 422, "invalid length 1, expected struct LabelBody with 6 elements at line 1 column 5"},
        {R"(["T","x",null,null])", 422, "[3]: invalid type: null, expected a boolean at line 1 column 18"},
        {R"(["T","x",null,false,null,null,1])", 400, "trailing characters at line 1 column 31"},
        {R"("T")", 422, "invalid type: string \"T\", expected struct LabelBody at line 1 column 3"},
        {R"({"ticket_id":"T","label":"x"} {})", 400, "trailing characters at line 1 column 31"},
    });
}

}  // namespace
}  // namespace kestrune::api::records
