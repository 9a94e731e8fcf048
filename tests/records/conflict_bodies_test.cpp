// ResolveConflictRequest: one required text; the action words are the operation's.
#include "api/records/conflict_bodies.hpp"

#include "records/body_cases.hpp"

namespace kestrune::api::records {
namespace {

// `reason` is not a member and is skipped. The capital in `Dismiss` survives reading, so code that
// compares the word sees exactly what was sent.
TEST(ResolveConflictRequestTest, Reads) {
    testing::expect_reads<ResolveConflictRequest>({
        {R"({"action":"keep_theirs"})", {"keep_theirs"}},
        {R"({"action":"Dismiss","reason":"x"})", {"Dismiss"}},
        {R"(["restore_mine"])", {"restore_mine"}},
    });
}

// Keys match by exact case, so `Action` counts as unknown and `action` is missing at the closing
// brace. The one-element record is already complete after "dismiss", hence the 400 at column 12,
// where "restore" starts.
TEST(ResolveConflictRequestTest, Refusals) {
    testing::expect_refused<ResolveConflictRequest>({
        {"[]", 422, "invalid length 0, expected struct ResolveConflictRequest with 1 element at line 1 column 2"},
        {R"(["dismiss","restore"])", 400, "trailing characters at line 1 column 12"},
        {R"({"Action":"dismiss"})", 422, "missing field `action` at line 1 column 20"},
        {R"({"action":null})", 422, "action: invalid type: null, expected a string at line 1 column 14"},
    });
}

}  // namespace
}  // namespace kestrune::api::records
