// Every AppError and every session-token failure as the client receives it: status, wire code
// and the exact JSON body.
#include "api/state_token.hpp"

#include <gtest/gtest.h>

#include "api/errors_from.hpp"
#include "logging/log.hpp"

namespace kestrune::api {
namespace {

// Turns application errors, gateway statuses and fetched session tokens into API errors, and
// compares the rendered responses with the expected answers. The tests share expect_answer, which
// passes an error through error_into_response and checks status, body, content type and logged
// code. The expected body is built by error_body from a code and a message, so the tables state
// just those two and the status. The token test also counts expiry signals and captures the log.
std::string body(std::string_view code, std::string_view message) { return error_body(code, message); }

struct Answer {
    int status;
    std::string code;
    std::string message;
};

void expect_answer(const ApiError& error, const Answer& want, const std::string& label) {
    Response response = error_into_response(error);
    EXPECT_EQ(response.status(), want.status) << label;
    EXPECT_EQ(response.http.body, body(want.code, want.message)) << label;
    EXPECT_EQ(*response.http.headers.find("content-type"), "application/json") << label;
    // A failed assertion returns from this helper before the dereference below; the calling loop
    // goes on with its next case.
    ASSERT_TRUE(response.error_log.has_value()) << label;
    EXPECT_EQ(response.error_log->code, want.code) << label;
}

TEST(ErrorConversionTest, EveryAppErrorReachesTheClientAsItsAnswer) {
    // The client gets this fixed text; whatever follows "read-only:" in the error is not passed
    // on.
    const std::string read_only =
        "This project is synced from a team and your seat is view-only. Writes are disabled. Do not retry; ask a "
        "maintainer for editor access.";
    // Errors made with other are sorted by their text. The marker "maintainer-only:" must be
    // followed by the thing protected, which is trimmed, wide space included, and put into the
    // sentence; with nothing after it the sentence keeps two spaces in a row. A blank before
    // "read-only:" stops it from counting as a marker, and "Not found" with a capital is not "not
    // found", so both end as 500.
    struct Case {
        AppError error;
        Answer answer;
    };
    // Rows with two keywords fix the order of the tests: "stale invalid id" is 400, so "invalid"
    // is tried before "stale", and "stale malformed" is 409, so "stale" is tried before
    // "malformed". Swapping these tests changes the status a client sees.
    const Case cases[] = {
        {core::JsonError{"expected value at line 1 column 1"}, {400, "VALIDATION_ERROR", "expected value at line 1 column 1"}},
        {core::JsonError{"invalid type: null"}, {400, "VALIDATION_ERROR", "invalid type: null"}},
        {AppError::auth("RefreshUnavailable"), {401, "UNAUTHORIZED", "RefreshUnavailable"}},
        {AppError::other("maintainer-only: \u3000tasks "), {403, "PROJECT_MAINTAINER_ONLY",
            "Only a maintainer can change tasks on a shared project. Do not retry; ask a maintainer to make the change."}},
        {AppError::other("maintainer-only:"), {403, "PROJECT_MAINTAINER_ONLY",
            "Only a maintainer can change  on a shared project. Do not retry; ask a maintainer to make the change."}},
        {AppError::other("read-only: viewer wrote"), {403, "PROJECT_READ_ONLY", read_only}},
        {AppError::other(" read-only:"), {500, "INTERNAL_ERROR", " read-only:"}},
        {AppError::other("task not found"), {404, "NOT_FOUND", "task not found"}},
        {AppError::other("task Not found"), {500, "INTERNAL_ERROR", "task Not found"}},
        {AppError::other("stale invalid id"), {400, "VALIDATION_ERROR", "stale invalid id"}},
        {AppError::other("stale malformed"), {409, "CONFLICT", "stale malformed"}},
        {AppError::other("malformed"), {400, "VALIDATION_ERROR", "malformed"}},
        {AppError::other("boom"), {500, "INTERNAL_ERROR", "boom"}},
        {core::DbError{5, 5, "database is locked"}, {500, "INTERNAL_ERROR", "database error: database is locked"}},
        {core::IoError{2, "No such file"}, {500, "INTERNAL_ERROR", "I/O error: No such file"}},
        {core::ShellError{"no window"}, {500, "INTERNAL_ERROR", "shell error: no window"}},
        {AppError::content_blocked("secret"), {500, "INTERNAL_ERROR", "Content rejected: secret"}},
    };
    // The error's debug text is the label, since several rows expect the same status and code.
    for (const auto& c : cases) expect_answer(api_error_from_app_error(c.error), c.answer, c.error.debug_string());
}

TEST(ErrorConversionTest, GatewayFailuresKeepTheirStatusInRange) {
    // Statuses from 400 to 599 pass through; the neighbours 399 and 600, and 0, become 500.
    const std::pair<std::uint16_t, int> cases[] = {{429, 429}, {502, 502}, {400, 400}, {599, 599}, {399, 500}, {600, 500}, {0, 500}};
    for (const auto& [gateway, status] : cases) {
        ApiError error = ApiError::upstream(gateway, "UPSTREAM_RATE_LIMITED", "slow down");
        expect_answer(error, {status, "INTERNAL_ERROR", "slow down"}, std::to_string(gateway));
        Response response = error_into_response(error);
        ASSERT_TRUE(response.upstream_code.has_value());
        EXPECT_EQ(response.upstream_code->code, "UPSTREAM_RATE_LIMITED");
        // The gateway's code travels beside the response in upstream_code and must not leak into
        // the body, which says INTERNAL_ERROR even for a 429.
        EXPECT_EQ(response.http.body.find("UPSTREAM_RATE_LIMITED"), std::string::npos);
    }
}

TEST(ErrorConversionTest, SessionTokenFailures) {
    int signals = 0;
    const auto signal = [&] { ++signals; };
    struct Case {
        Result<std::string> fetched;
        std::optional<Answer> required;  // none: the token itself
        std::optional<Answer> optional;  // none: success (token or no session)
    };
    // The text "SessionExpired" must match exactly: with a trailing space it is an ordinary
    // failure, answered 503 with the "auth error: " prefix. A missing token is 401 where a token
    // is required but a success where it is optional. RefreshUnavailable is 503 here, though the
    // general conversion above gives it 401.
    const Case cases[] = {
        {std::string("tok"), std::nullopt, std::nullopt},
        {fail(AppError::auth("No session token stored")), Answer{401, "UNAUTHORIZED", "No session token stored"}, std::nullopt},
        {fail(AppError::auth("SessionExpired")), Answer{401, "UNAUTHORIZED", "SessionExpired"}, Answer{401, "UNAUTHORIZED", "SessionExpired"}},
        {fail(AppError::auth("SessionExpired ")), Answer{503, "SERVICE_UNAVAILABLE", "auth error: SessionExpired "},
         Answer{503, "SERVICE_UNAVAILABLE", "auth error: SessionExpired "}},
        {fail(AppError::auth("RefreshUnavailable")), Answer{503, "SERVICE_UNAVAILABLE", "auth error: RefreshUnavailable"},
         Answer{503, "SERVICE_UNAVAILABLE", "auth error: RefreshUnavailable"}},
        {fail(AppError(core::DbError{1, 1, "disk"})), Answer{503, "SERVICE_UNAVAILABLE", "database error: disk"},
         Answer{503, "SERVICE_UNAVAILABLE", "database error: disk"}},
    };
    for (const auto& c : cases) {
        const std::string label = c.fetched ? *c.fetched : c.fetched.error().debug_string();
        auto required = map_token_result(c.fetched, signal);
        if (c.required) {
            ASSERT_FALSE(required) << label;
            expect_answer(required.error(), *c.required, label);
        } else {
            EXPECT_EQ(required, std::string("tok")) << label;
        }
        // Takes no signal callback, so the count below comes from the required mapping alone.
        auto optional = map_optional_token_result(c.fetched);
        if (c.optional) {
            ASSERT_FALSE(optional) << label;
            expect_answer(optional.error(), *c.optional, label);
        } else {
            EXPECT_TRUE(optional) << label;
        }
    }
    // Six results went through map_token_result and just the exact "SessionExpired" raised the
    // signal.
    EXPECT_EQ(signals, 1);

    // Created after the loop, whose RefreshUnavailable row takes the same path, so the one record
    // expected below belongs to the call that follows.
    logging::Capture capture;
    (void)map_token_result(fail(AppError::auth("RefreshUnavailable")), signal);
    auto records = capture.find("token refresh unavailable; keeping the session (503)");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, logging::Level::Info);
    EXPECT_EQ(std::get<std::string>(*logging::find_field(records[0], "error")), "auth error: RefreshUnavailable");
}

}  // namespace
}  // namespace kestrune::api
