/*
 * Checks how an ApiError turns into an HTTP answer and into text. The main test is driven by a
 * table: each row's error goes through error_into_response, whose status, JSON body and error log
 * are compared with the row, and then to_string() is compared with the row's display text. The
 * later tests pin what the table leaves open: the exact bytes of a body, the escaping of unusual
 * characters, the range an upstream status must lie in, and the debug_string() form.
 */
#include "api/api_error.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestrune::api {
namespace {

// The expected message is what the body and the error log carry, while display is what to_string()
// gives. They are separate columns because the two texts can differ in more than a prefix, as in
// the project_read_only row.
struct ErrorCase {
    ApiError error;
    int status;
    const char* code;
    const char* message;
    const char* display;
};

TEST(ApiErrorTest, EveryVariantAnswersItsStatusCodeAndMessage) {
    // The upstream row passes MODEL_REFUSED, yet expects INTERNAL_ERROR as its public code. The
    // bad_request_code row is the opposite: the code it is given does reach the body.
    const ErrorCase cases[] = {
        {ApiError::not_found("t"), 404, "NOT_FOUND", "t", "not found: t"},
        {ApiError::bad_request("t"), 400, "VALIDATION_ERROR", "t", "bad request: t"},
        {ApiError::internal("t"), 500, "INTERNAL_ERROR", "t", "internal error: t"},
        {ApiError::unauthorized("t"), 401, "UNAUTHORIZED", "t", "unauthorized: t"},
        {ApiError::service_unavailable("t"), 503, "SERVICE_UNAVAILABLE", "t", "service unavailable: t"},
        {ApiError::forbidden("t"), 403, "FORBIDDEN", "t", "forbidden: t"},
        {ApiError::conflict("t"), 409, "CONFLICT", "t", "conflict: t"},
        {ApiError::project_read_only(), 403, "PROJECT_READ_ONLY",
         "This project is synced from a team and your seat is view-only. Writes are disabled. Do not retry; ask a "
         "maintainer for editor access.",
         "project read-only: viewer role cannot write"},
        {ApiError::project_maintainer_only("tasks"), 403, "PROJECT_MAINTAINER_ONLY",
         "Only a maintainer can change tasks on a shared project. Do not retry; ask a maintainer to make the change.",
         "project maintainer-only: editor cannot tasks"},
        {ApiError::bad_action("t"), 400, "BAD_ACTION", "t", "bad action: t"},
        {ApiError::not_permitted("t"), 403, "NOT_PERMITTED", "t", "not permitted: t"},
        {ApiError::conflict_row_unavailable("t"), 409, "CONFLICT_ROW_UNAVAILABLE", "t", "conflict row unavailable: t"},
        {ApiError::sync_reconnect_failed("t"), 503, "SYNC_RECONNECT_FAILED", "t", "sync reconnect failed: t"},
        {ApiError::approval_mismatch(), 409, "APPROVAL_MISMATCH",
         "The hook commands changed since you approved them. Review them again.", "approval mismatch: hook commands changed"},
        {ApiError::already_shared(), 409, "ALREADY_SHARED", "project is already shared", "conflict: project is already shared"},
        {ApiError::local_copy_exists(), 409, "LOCAL_COPY_EXISTS", "a local project with this id already exists",
         "conflict: a local project with this id already exists"},
        {ApiError::upstream(502, "MODEL_REFUSED", "t"), 502, "INTERNAL_ERROR", "t", "upstream error: t"},
        {ApiError::bad_request_code("RELATED_PROJECT_NO_REPO", "t"), 400, "RELATED_PROJECT_NO_REPO", "t",
         "bad request (RELATED_PROJECT_NO_REPO): t"},
    };
    for (const auto& c : cases) {
        // The rows share the same assertion lines, so a failure could not be tied to its row
        // without this trace.
        SCOPED_TRACE(c.error.debug_string());
        Response response = error_into_response(c.error);
        EXPECT_EQ(response.status(), c.status);
        EXPECT_EQ(*response.http.headers.find("Content-Type"), "application/json");
        // The expected body comes from error_body, so this proves only that both functions agree.
        // The literal JSON is pinned in the next test.
        EXPECT_EQ(response.http.body, error_body(c.code, c.message));
        // Must be an ASSERT, since the next two lines dereference the optional.
        ASSERT_TRUE(response.error_log);
        EXPECT_EQ(response.error_log->code, c.code);
        EXPECT_EQ(response.error_log->message, c.message);
        EXPECT_EQ(c.error.to_string(), c.display);
    }
}

TEST(ApiErrorTest, BodyIsCompactWithCodeBeforeMessage) {
    // Compared as text and not as parsed JSON, so added whitespace or a changed member order
    // fails.
    EXPECT_EQ(error_into_response(ApiError::not_found("task 7")).http.body,
              R"({"error":{"code":"NOT_FOUND","message":"task 7"}})");
    // An empty message stays in the body as an empty string; the member is not left out.
    EXPECT_EQ(error_into_response(ApiError::bad_request("")).http.body,
              R"({"error":{"code":"VALIDATION_ERROR","message":""}})");
}

TEST(ApiErrorTest, TextsWithSpecialCharactersSurviveTheRoundTrip) {
    // Quote, backslash, tab and the control byte 0x01 have to be escaped in JSON, while the UTF-8
    // sequences must come back byte for byte.
    const std::string text = "quote \" backslash \\ tab \t nul \x01 \xC3\xA9t\xC3\xA9 \xE2\x80\xA6";
    auto body = nlohmann::json::parse(error_into_response(ApiError::conflict(text)).http.body);
    EXPECT_EQ(body["error"]["message"], text);
}

TEST(ApiErrorTest, UpstreamKeepsGatewayStatusInRangeAndCodeOutOfTheBody) {
    // Both ends of 400 to 599 are inside the range: 400 and 599 pass unchanged, while 399, 600 and
    // 0 become 500.
    const std::pair<std::uint16_t, int> cases[] = {{429, 429}, {502, 502}, {400, 400}, {599, 599}, {399, 500}, {600, 500}, {0, 500}};
    for (auto [given, expected] : cases) {
        Response response = error_into_response(ApiError::upstream(given, "UPSTREAM_RATE_LIMITED", "slow down"));
        EXPECT_EQ(response.status(), expected) << given;
        EXPECT_EQ(response.http.body, R"({"error":{"code":"INTERNAL_ERROR","message":"slow down"}})");
        ASSERT_TRUE(response.upstream_code);
        EXPECT_EQ(response.upstream_code->code, "UPSTREAM_RATE_LIMITED");
    }
    // An error that did not come from upstream leaves upstream_code empty.
    EXPECT_FALSE(error_into_response(ApiError::internal("x")).upstream_code);
}

TEST(ApiErrorTest, DebugFormNamesTheVariant) {
    // Text arguments are printed in quotes, and a variant without arguments prints as its bare
    // name.
    EXPECT_EQ(ApiError::not_found("a").debug_string(), "NotFound(\"a\")");
    EXPECT_EQ(ApiError::already_shared().debug_string(), "AlreadyShared");
    EXPECT_EQ(ApiError::upstream(502, "X", "m").debug_string(), "Upstream { status: 502, code: \"X\", message: \"m\" }");
    EXPECT_EQ(ApiError::bad_request_code("C", "m").debug_string(), "BadRequestCode { code: \"C\", message: \"m\" }");
}

}  // namespace
}  // namespace kestrune::api
