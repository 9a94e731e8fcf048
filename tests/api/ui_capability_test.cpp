/*
 * Sends requests through a small router behind the local token guard and checks that the verdict
 * route also asks for the UI capability. The handlers answer with fixed text, so a body of
 * "recorded" proves that a request got past both checks. The first test pairs the right token with
 * capabilities that must fail; the second tries the right one, then a route without the check,
 * then a request without a token. The refusals differ by status: 401 for the token, 403 for the
 * capability.
 */
#include "api/ui_capability.hpp"

#include <gtest/gtest.h>

#include "api/api_test_support.hpp"
#include "api/routes.hpp"
#include "logging/log.hpp"
#include "support/capability_refusal.hpp"

namespace kestrune::api {
namespace {

using testing::kTestToken;

// A human-verdict route carrying the check, and a neighbour without it, behind the local token.
Router verdict_router() {
    // The layer goes onto a router of its own before the merge, so it covers the verdict route and
    // not the list route of the outer router.
    Router verdicts;
    verdicts.post("/receipts/:id/verdict", testing::answer("recorded"));
    verdicts.route_layer(require_ui_capability, std::string(kUiCapabilityGuard));
    Router internal;
    internal.merge(std::move(verdicts));
    internal.get("/receipts", testing::answer("list"));
    return assemble_top(guard_internal_set(std::move(internal)), Router{}, testing::test_state());
}

// The refusal is the JSON error body, whose message says how to act, so a caller sees why.
TEST(UiCapabilityTest, MissingOrWrongCapabilityIs403ForbiddenWithTheRemedyAndAWarning) {
    const Router router = verdict_router();
    const std::string capability(64, 'c');
    std::string one_changed = capability;
    one_changed[10] = 'd';
    // The near misses differ in one character at index 10, in length (63 and 65 characters) or in
    // case, so neither a prefix match nor a case-blind one would pass. The nullopt entry sends no
    // header at all.
    const std::optional<std::string> refused[] = {std::nullopt, one_changed, capability.substr(1), capability + "c",
                                                  std::string(64, 'C'), std::string()};
    const std::string header_name(kUiCapabilityHeader);
    for (const auto& presented : refused) {
        // A new capture for each value keeps the count below at this request's own warning.
        logging::Capture capture;
        std::vector<std::pair<std::string, std::string>> headers = {{"X-Kestrune-Local-Token", kTestToken}};
        if (presented) headers.emplace_back(header_name, *presented);
        // The target carries a query and the /api/v1/internal prefix; the logged path expected
        // below has neither.
        Response response = testing::run(router, testing::make_request("POST", "/api/v1/internal/receipts/r1/verdict?x=1", headers));
        const std::string label = presented.value_or("<absent>");
        EXPECT_EQ(response.status(), 403) << label;
        EXPECT_EQ(response.http.body, kestrune::testing::capability_refusal_body()) << label;
        const std::string* type = response.http.headers.find("content-type");
        EXPECT_TRUE(type != nullptr && *type == "application/json") << label;
        EXPECT_TRUE(response.error_log.has_value()) << label;
        auto warnings = capture.find("human-verdict route refused: missing or wrong UI capability");
        ASSERT_EQ(warnings.size(), 1u) << label;
        EXPECT_EQ(warnings[0].level, logging::Level::Warn);
        EXPECT_EQ(std::get<std::string>(*logging::find_field(warnings[0], "path")), "/receipts/r1/verdict");
    }
}

TEST(UiCapabilityTest, RightCapabilityPassesAndOtherRoutesIgnoreTheHeader) {
    const Router router = verdict_router();
    Response ok = testing::run(router, testing::make_request("POST", "/api/v1/internal/receipts/r1/verdict",
                                                             {{"X-Kestrune-Local-Token", kTestToken},
                                                              {std::string(kUiCapabilityHeader), std::string(64, 'c')}}));
    EXPECT_EQ(ok.status(), 200);
    EXPECT_EQ(ok.http.body, "recorded");
    Response list = testing::run(router, testing::make_request("GET", "/api/v1/internal/receipts",
                                                               {{"X-Kestrune-Local-Token", kTestToken}}));
    EXPECT_EQ(list.status(), 200);
    // The local token is checked first: a wrong token never reaches the capability check.
    logging::Capture capture;
    // Neither header is sent, so 401 rather than 403 shows which check answered.
    Response no_token = testing::run(router, testing::make_request("POST", "/api/v1/internal/receipts/r1/verdict"));
    EXPECT_EQ(no_token.status(), 401);
    EXPECT_TRUE(capture.find("human-verdict route refused: missing or wrong UI capability").empty());
}

}  // namespace
}  // namespace kestrune::api
