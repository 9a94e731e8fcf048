/*
 * Checks how read_json_body fills a ShareProjectRequest from an object or an array, and the exact
 * answer when it refuses. Accepted bodies are flattened by describe() and compared as text;
 * refused ones go through refusal_of.
 */
#include "api/records/sharing_bodies.hpp"

#include <gtest/gtest.h>
#include <fmt/ranges.h>

#include "records/body_cases.hpp"

namespace kestrune::api::records {
namespace {

using namespace testing;

std::string describe(const ShareProjectRequest& body) {
    // Keeps no list ("teams=none") apart from an empty one ("teams=[]"), and returns before the
    // optional is dereferenced.
    if (!body.team_ids) return fmt::format("org={} teams=none", body.org_id);
    return fmt::format("org={} teams=[{}]", body.org_id, fmt::join(*body.team_ids, ","));
}

// Names match by case, so "Team_ids" is dropped without a look at its number. The array form may
// leave off the teams, as ["o"] does.
TEST(SharingBodies, ReadsTeamsAsNoneOrList) {
    const struct {
        std::string body;
        std::string read;
    } cases[] = {
        {R"({"org_id":"o"})", "org=o teams=none"},
        {R"({"org_id":"o","team_ids":null,"Team_ids":[1]})", "org=o teams=none"},
        {R"({"team_ids":[],"org_id":""})", "org= teams=[]"},
        {R"({"org_id":"o","team_ids":["a","b"]})", "org=o teams=[a,b]"},
        {R"(["o"])", "org=o teams=none"},
        {R"(["o",["a"]])", "org=o teams=[a]"},
    };
    for (const auto& c : cases) {
        auto read = read_json_body<ShareProjectRequest>(c.body);
        ASSERT_TRUE(read.has_value()) << c.body << "\n" << read.error().text;
        EXPECT_EQ(describe(*read), c.read) << c.body;
    }
}

// A missing field is reported at the closing brace, a duplicate at the end of its second key,
// before that value is read.
TEST(SharingBodies, Refusals) {
    const Refusal cases[] = {
        {R"({"team_ids":[]})", shape("missing field `org_id` at line 1 column 15")},
        {R"({"org_id":"o","team_ids":["a",1]})", shape("team_ids[1]: invalid type: integer `1`, expected a string at line 1 column 31")},
        {R"({"org_id":"o","team_ids":"a"})", shape("team_ids: invalid type: string \"a\", expected a sequence at line 1 column 28")},
        {R"({"org_id":"o","org_id":"p"})", shape("duplicate field `org_id` at line 1 column 22")},
        {"[]", shape("invalid length 0, expected struct ShareProjectRequest with 2 elements at line 1 column 2")},
        {R"(["o",[],null])", syntax("trailing characters at line 1 column 9")},
        {"42", shape("invalid type: integer `42`, expected struct ShareProjectRequest at line 1 column 2")},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal_of<ShareProjectRequest>(c.body), c.answer) << c.body;
}

}  // namespace
}  // namespace kestrune::api::records
