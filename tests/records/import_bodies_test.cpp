// The project import bodies: all members required but `edited_content`, every array element
// needed, and two records that declare the same two members in opposite orders.
#include "api/records/import_bodies.hpp"

#include "records/body_cases.hpp"

namespace kestrune::api::records {
namespace {

// Reading checks presence and type only, so an empty path passes while an absent one does not.
TEST(ImportBodiesTest, ConnectAndScan) {
    // The object lists `path` first and the expected record lists it second, which shows that
    // members are matched by name. The extra member may hold nested data and is still ignored.
    testing::expect_reads<ConnectRepoRequest>({
        {R"({"path":"/home/u/repo","project_id":"P","extra":{"a":[1]}})", {"P", "/home/u/repo"}},
        {R"(["P",""])", {"P", ""}},
    });
    // With both members missing, `project_id` is named because it is declared first. The repeated
    // `path` is refused at column 36, the end of its second name, before "/b" is read.
    testing::expect_refused<ConnectRepoRequest>({
        {R"({"path":"/r"})", 422, "missing field `project_id` at line 1 column 13"},
        {"{}", 422, "missing field `project_id` at line 1 column 2"},
        {R"({"project_id":"P"})", 422, "missing field `path` at line 1 column 18"},
        {R"({"project_id":"P","path":"/a","path":"/b"})", 422, "duplicate field `path` at line 1 column 36"},
    });
    testing::expect_reads<StartScanRequest>({{R"(["P"])", {"P"}}, {R"({"project_id":"P","deep":true})", {"P"}}});
    testing::expect_refused<StartScanRequest>({
        {"[]", 422, "invalid length 0, expected struct StartScanRequest with 1 element at line 1 column 2"},
    });
}

TEST(ImportBodiesTest, ItemStatusAndScope) {
    // The status word is kept as sent, capitals included, and a null `edited_content` reads as not
    // given.
    testing::expect_reads<UpdateItemStatusRequest>({
        {R"({"status":"accepted","edited_content":null})", {"accepted", std::nullopt}},
        {R"({"status":"EDITED","edited_content":"new text"})", {"EDITED", "new text"}},
        {R"(["rejected",null])", {"rejected", std::nullopt}},
    });
    // Being optional does not free `edited_content` from its place in the array: `["edited"]` is
    // refused, while `["rejected",null]` above is read.
    testing::expect_refused<UpdateItemStatusRequest>({
        {R"({"edited_content":"x"})", 422, "missing field `status` at line 1 column 22"},
        {R"(["edited"])", 422, "invalid length 1, expected struct UpdateItemStatusRequest with 2 elements at line 1 column 10"},
    });
    // An empty `scope_name` counts as given; leaving the member out is the refusal below.
    testing::expect_reads<UpdateItemScopeRequest>({
        {R"({"scope_level":"domain","scope_name":""})", {"domain", ""}},
        {R"(["feature","login"])", {"feature", "login"}},
    });
    testing::expect_refused<UpdateItemScopeRequest>({
        {R"({"scope_level":"project"})", 422, "missing field `scope_name` at line 1 column 25"},
    });
}

TEST(ImportBodiesTest, GapSelection) {
    // An empty selection is valid as long as the list itself is there.
    testing::expect_reads<SelectGapsRequest>({
        {R"({"scan_id":"S","gap_ids":[]})", {"S", {}}},
        {R"({"gap_ids":["g1","g2"],"scan_id":"S"})", {"S", {"g1", "g2"}}},
        {R"(["S",["g1"]])", {"S", {"g1"}}},
    });
    // Unlike a defaulted list, `gap_ids` has no fallback: absence is a missing field and null is a
    // wrong type. A single string is not taken as a list of one.
    testing::expect_refused<SelectGapsRequest>({
        {R"({"scan_id":"S"})", 422, "missing field `gap_ids` at line 1 column 15"},
        {R"({"scan_id":"S","gap_ids":null})", 422, "gap_ids: invalid type: null, expected a sequence at line 1 column 29"},
        {R"({"scan_id":"S","gap_ids":"g1"})", 422,
         "gap_ids: invalid type: string \"g1\", expected a sequence at line 1 column 29"},
        {R"({"scan_id":"S","gap_ids":["g1",2]})", 422,
         "gap_ids[1]: invalid type: integer `2`, expected a string at line 1 column 32"},
        {R"(["S"])", 422, "invalid length 1, expected struct SelectGapsRequest with 2 elements at line 1 column 5"},
    });
}

TEST(ImportBodiesTest, ApplyAndSecondPassOrderTheirMembersOppositely) {
    // Both members are texts, so a mix-up would still compile with plain braces. Naming them in
    // the expected values pins each letter to its member, and the names have to follow declaration
    // order, as C++ requires of designated initializers.
    testing::expect_reads<ApplyItemsRequest>({{R"(["S","P"])", {.scan_id = "S", .project_id = "P"}}});
    testing::expect_reads<RunPass2Request>({{R"(["P","S"])", {.project_id = "P", .scan_id = "S"}}});
    testing::expect_refused<ApplyItemsRequest>({
        {"{}", 422, "missing field `scan_id` at line 1 column 2"},
        {R"(["S"])", 422, "invalid length 1, expected struct ApplyItemsRequest with 2 elements at line 1 column 5"},
    });
    // The first member named for `{}` also reveals the declaration order: `project_id` here,
    // `scan_id` for the apply body. A repeat is refused even when both values are equal.
    testing::expect_refused<RunPass2Request>({
        {"{}", 422, "missing field `project_id` at line 1 column 2"},
        {R"({"scan_id":"S","scan_id":"S"})", 422, "duplicate field `scan_id` at line 1 column 24"},
    });
}

}  // namespace
}  // namespace kestrune::api::records
