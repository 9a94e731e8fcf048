/*
 * Raw query strings go through read_query_record for several record types, and either the exact
 * failure message or the converted members are compared. The failure helper turns both outcomes
 * into text, so that refusals can be checked in tables. Further tests cover the page size computed
 * from a limit, the debug form of a record and the plain-text 400 response built from a message.
 * The tests share no state and can run in any order.
 */
#include "api/query_record.hpp"

#include <gtest/gtest.h>

#include "api/pagination.hpp"
#include "api/records/change_queries.hpp"
#include "api/records/claim_queries.hpp"
#include "api/records/context_queries.hpp"
#include "api/records/history_queries.hpp"
#include "api/records/hook_queries.hpp"
#include "api/records/report_queries.hpp"
#include "api/records/search_queries.hpp"

namespace kestrune::api {
namespace {

using namespace records;

template <typename Q>
std::string failure(std::string_view raw) {
    // A successful read becomes "<read>", so a case that wrongly passes shows up as a text
    // mismatch and no error is taken from a result that has none.
    auto read = read_query_record<Q>(raw);
    return read ? std::string("<read>") : read.error().message;
}

TEST(QueryRecordTest, ReadingFailuresNameTheirCause) {
    struct Case {
        std::string raw;
        std::string message;
    };
    // 4294967296 is one above the largest 32-bit value. 99999999999x is reported as too large, not
    // as a bad digit, because the overflow is met before the x. In limit=x&limit=1 the first value
    // is converted before the repeated key is seen, so the digit error wins. A repeated key is
    // refused even when both values are equal.
    const Case pagination[] = {
        {"limit=-0", "invalid digit found in string"},
        {"limit=", "cannot parse integer from empty string"},
        {"limit", "cannot parse integer from empty string"},
        {"limit=%2B", "invalid digit found in string"},
        {"limit=1.5", "invalid digit found in string"},
        {"limit=4294967296", "number too large to fit in target type"},
        {"limit=99999999999x", "number too large to fit in target type"},
        {"limit=x&limit=1", "invalid digit found in string"},
        {"limit=1&limit=1", "duplicate field `limit`"},
        {"after=a&after=a", "duplicate field `after`"},
    };
    for (const auto& c : pagination) EXPECT_EQ(failure<PaginationParams>(c.raw), c.message) << c.raw;

    EXPECT_EQ(failure<ChangeListParams>(""), "missing field `project_id`");
    EXPECT_EQ(failure<ResolveContextQuery>(""), "missing field `project_id`");
    // An unknown key is skipped, so the failure is about the required field and not about x.
    EXPECT_EQ(failure<HookFilterQuery>("x=1"), "missing field `project_id`");
    EXPECT_EQ(failure<EventsQuery>(""), "missing field `entity_type`");
    // Field names match by exact case: Project_id counts as an unknown key.
    EXPECT_EQ(failure<ResolveContextQuery>("Project_id=p&scope=s"), "missing field `project_id`");
    // A key without "=" reads as an empty value, which is neither of the two accepted words.
    EXPECT_EQ(failure<InstallParams>("dry_run"), "provided string was not `true` or `false`");
    EXPECT_EQ(failure<ResolveContextQuery>("project_id=p&scope=s&include_hidden=TRUE"),
              "provided string was not `true` or `false`");
    EXPECT_EQ(failure<ResolveContextQuery>("project_id=p&scope=s&include_hidden=1"),
              "provided string was not `true` or `false`");
    // This value and the next lie one step outside the signed 64-bit range, below and above.
    EXPECT_EQ(failure<HistoryQuery>("limit=-9223372036854775809"), "number too small to fit in target type");
    EXPECT_EQ(failure<HistoryQuery>("limit=9223372036854775808"), "number too large to fit in target type");
    EXPECT_EQ(failure<GetNodeQuery>("chunk=18446744073709551616"), "number too large to fit in target type");
}

TEST(QueryRecordTest, ValuesAreDecodedAndConverted) {
    // In the cursor "+" becomes a space, %2B a plus and %41 an A, while %zz is no hex pair and
    // stays as written. The empty pair between the ampersands is skipped. A semicolon does not
    // separate pairs, so ";x" is just an unknown key.
    auto history = read_query_record<HistoryQuery>("limit=-9223372036854775808&cursor=a+b%2Bc%zz%41&&;x=1");
    ASSERT_TRUE(history);
    EXPECT_EQ(history->limit, INT64_MIN);
    EXPECT_EQ(history->cursor, "a b+c%zzA");
    EXPECT_FALSE(history->include_scans.has_value());

    // Keys are decoded too: %6D is "m", which makes the key limit. A bare "after" is present and
    // empty, not absent.
    auto pagination = read_query_record<PaginationParams>("li%6Dit=007&after");
    ASSERT_TRUE(pagination);
    EXPECT_EQ(pagination->limit, 7u);
    EXPECT_EQ(pagination->after, "");

    // The byte FF cannot occur in UTF-8; it becomes the replacement character U+FFFD, three bytes
    // long, and the read still succeeds.
    auto invalid_utf8 = read_query_record<SearchQuery>("q=%FF");
    ASSERT_TRUE(invalid_utf8);
    EXPECT_EQ(invalid_utf8->q, "\xEF\xBF\xBD");

    auto claims = read_query_record<ListClaimsQuery>("consume=");
    ASSERT_TRUE(claims);
    EXPECT_EQ(claims->consume, "");

    auto reports = read_query_record<ListReportsMcpQuery>("");
    ASSERT_TRUE(reports);
    EXPECT_FALSE(reports->project_id.has_value());
    EXPECT_EQ(reports->limit, 20u);

    // The duplicate check covers known fields only, so an unknown key may repeat.
    auto install = read_query_record<InstallParams>("unknown=1&unknown=2");
    ASSERT_TRUE(install);
    EXPECT_FALSE(install->dry_run);
}

TEST(QueryRecordTest, PageSizeIsClamped) {
    const std::pair<std::optional<std::uint32_t>, std::uint32_t> cases[] = {
        {std::nullopt, 100}, {0u, 1}, {1u, 1}, {500u, 500}, {501u, 500}, {UINT32_MAX, 500}};
    // The inner parentheses are needed: without them the macro would split its arguments at the
    // comma inside the braces.
    for (const auto& [limit, size] : cases) EXPECT_EQ((PaginationParams{limit, std::nullopt}.page_size()), size);
}

TEST(QueryRecordTest, DebugFormNamesTheRecordAndItsMembers) {
    // %22 decodes to a quote, which the debug form escapes again. Optional members print as None
    // or Some(...), required ones print bare.
    auto record = read_query_record<ResolveContextQuery>("project_id=p&scope=%22s%22&include_hidden=false");
    ASSERT_TRUE(record);
    EXPECT_EQ(query_debug_form(*record),
              R"(ResolveContextQuery { project_id: "p", scope: "\"s\"", map_kind: None, map_scope_level: None, include_hidden: Some(false) })");
}

TEST(QueryRecordTest, RejectionIsPlainText) {
    Response response = query_rejection("missing field `project_id`");
    EXPECT_EQ(response.status(), 400);
    EXPECT_EQ(*response.http.headers.find("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(response.http.body, "Failed to deserialize query string: missing field `project_id`");
    EXPECT_FALSE(response.error_log.has_value());
}

}  // namespace
}  // namespace kestrune::api
