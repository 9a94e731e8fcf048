/*
 * Exercises the local API token at both ends: the function that keeps it in a file, and the router
 * guard that compares a request header with the copy in the app state. The file tests work in a
 * temporary folder and read or write the token file directly, so the returned token can be
 * compared with what is on disk. The guard tests wrap a one-route router with guard_internal_set,
 * hand it a state and send requests through it, expecting 401 unless the header matches exactly.
 */
#include "api/local_token.hpp"

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "api/api_test_support.hpp"
#include "api/routes.hpp"
#include "support/temp_folder.hpp"
#include "util/text.hpp"

namespace kestrune::api {
namespace {

namespace fs = std::filesystem;
using testing::kTestToken;
using testing::make_request;
using testing::run;

class LocalTokenFileTest : public ::testing::Test {
protected:
    // Only composes the path. Neither level is created here, so a test that skips write_token_file
    // makes the function create both.
    void SetUp() override { dir_ = folder_ / "nested" / ".kestrune"; }

    void write_token_file(const std::string& content) {
        fs::create_directories(dir_);
        std::ofstream(dir_ / "local-api.token", std::ios::binary) << content;
    }
    std::string read_token_file() {
        std::ifstream in(dir_ / "local-api.token", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    kestrune::testing::TempFolder folder_{"token"};
    fs::path dir_;
};

TEST_F(LocalTokenFileTest, CreatesFolderAndPrivateTokenFile) {
    auto token = load_or_create_local_token(dir_);
    ASSERT_TRUE(token) << token.error().to_string();
    EXPECT_TRUE(util::text::is_lower_hex(*token, 64));
    EXPECT_EQ(read_token_file(), *token);
    struct stat st{};
    ASSERT_EQ(::stat((dir_ / "local-api.token").c_str(), &st), 0);
    // The mask drops the file type bits from st_mode, leaving 0600: read and write for the owner
    // and nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A second call must return the stored token. A fresh one each time would lock out clients
    // that had read the first.
    auto again = load_or_create_local_token(dir_);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *token);
}

TEST_F(LocalTokenFileTest, AcceptsSurroundingWhiteSpace) {
    write_token_file(std::string(kTestToken).append("\n"));
    auto token = load_or_create_local_token(dir_);
    ASSERT_TRUE(token);
    EXPECT_EQ(*token, kTestToken);
}

TEST_F(LocalTokenFileTest, ReplacesInvalidTokens) {
    std::string upper_case = kTestToken;
    for (auto& c : upper_case) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Each entry breaks one rule: letter case, a non-hex character at the right length, no
    // content, or a lone byte that is not valid UTF-8. The two added below are one character too
    // short and one too long.
    std::vector<std::string> invalid = {upper_case, std::string(63, 'a').append("g"), std::string(), "\xFF"};
    invalid.push_back(std::string(kTestToken).substr(1));
    invalid.push_back(std::string(kTestToken).append("0"));
    for (const auto& bad : invalid) {
        write_token_file(bad);
        auto token = load_or_create_local_token(dir_);
        ASSERT_TRUE(token);
        EXPECT_TRUE(util::text::is_lower_hex(*token, 64));
        // Lowercasing the upper-case entry gives back kTestToken, so this shows that the function
        // made a new token and did not repair the old one.
        EXPECT_NE(*token, util::text::to_lower_ascii(bad));
        EXPECT_EQ(read_token_file(), *token);
    }
}

TEST_F(LocalTokenFileTest, FailsWhenFolderCannotBeCreated) {
    // A regular file sits where a parent folder is needed, so creating "sub" below it must fail,
    // and the failure comes back as an empty result.
    std::ofstream(folder_ / "file") << "x";
    EXPECT_FALSE(load_or_create_local_token(folder_ / "file" / "sub"));
}

class RequireLocalTokenTest : public ::testing::Test {
protected:
    RequireLocalTokenTest() {
        Router set;
        set.get("/agents", testing::answer("agents"));
        router_ = guard_internal_set(std::move(set));
        router_.with_state(testing::test_state());
    }
    Response call(std::optional<std::string> token) {
        std::vector<std::pair<std::string, std::string>> headers;
        // nullopt sends no header, while an empty string sends a header with an empty value. Both
        // are cases below.
        if (token) headers.emplace_back("X-Kestrune-Local-Token", *token);
        return run(router_, make_request("GET", "/agents", headers));
    }
    Router router_;
};

TEST_F(RequireLocalTokenTest, RefusesEveryBadTokenAlike) {
    std::string upper = kTestToken;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The high byte and the tab each replace one character, so the length stays right and only the
    // content can cause the refusal.
    std::string high_byte = kTestToken;
    high_byte[10] = '\x80';
    std::string tabbed = kTestToken;
    tabbed[0] = '\t';
    const std::optional<std::string> cases[] = {
        std::nullopt, "", upper, std::string(kTestToken) + "0", std::string(kTestToken).substr(1), high_byte, tabbed};
    for (const auto& token : cases) {
        Response response = call(token);
        EXPECT_EQ(response.status(), 401) << token.value_or("<none>");
        EXPECT_EQ(response.http.body, R"({"error":"missing_or_invalid_local_token"})");
        EXPECT_EQ(*response.http.headers.find("content-type"), "application/json");
        EXPECT_FALSE(response.error_log);
    }
}

TEST_F(RequireLocalTokenTest, PassesTheExactToken) {
    Response response = call(std::string(kTestToken));
    EXPECT_EQ(response.status(), 200);
    EXPECT_EQ(response.http.body, "agents");
}

TEST(RequireLocalTokenStateTest, EmptyStoredTokenRefusesEmptyHeader) {
    auto state = testing::test_state();
    // With nothing stored, a plain comparison would find the empty header equal, so the guard has
    // to refuse an empty stored token by itself.
    state->local_api_token.clear();
    Router set;
    set.get("/agents", testing::answer("agents"));
    Router router = guard_internal_set(std::move(set));
    router.with_state(state);
    EXPECT_EQ(run(router, make_request("GET", "/agents", {{"X-Kestrune-Local-Token", ""}})).status(), 401);
}

}  // namespace
}  // namespace kestrune::api
