/*
 * Checks the JSON list of related projects and the HTTP answer that wraps it, first as text from
 * to_json and then by status, content type and body.
 */
#include "api/records/related_project_responses.hpp"

#include <gtest/gtest.h>

#include "api/request.hpp"

namespace kestrune::api::records {
namespace {

TEST(RelatedProjectResponsesTest, ListIsABareArrayInLinkOrder) {
    // Entries keep the order given, p2 before p1. Quotes, tabs and backslashes are escaped, while
    // forward slashes and non-ASCII bytes pass through.
    const struct {
        std::vector<RelatedProjectEntry> entries;
        std::string json;
    } cases[] = {
        {{}, "[]"},
        {{{"p1", "Alpha", "/home/u/alpha"}}, R"([{"project_id":"p1","name":"Alpha","repo_path":"/home/u/alpha"}])"},
        // Neither a connection nor a registered folder: the member stays, as null.
        {{{"p2", "Beta", std::nullopt}, {"p1", "Alpha", "/a"}},
         R"([{"project_id":"p2","name":"Beta","repo_path":null},{"project_id":"p1","name":"Alpha","repo_path":"/a"}])"},
        {{{"p3", "say \"hi\"\t\xE6\x97\xA5\xE6\x9C\xAC", "C:\\repo/\xC3\xA9"}},
         "[{\"project_id\":\"p3\",\"name\":\"say \\\"hi\\\"\\t\xE6\x97\xA5\xE6\x9C\xAC\","
         "\"repo_path\":\"C:\\\\repo/\xC3\xA9\"}]"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_json(c.entries), c.json);
}

TEST(RelatedProjectResponsesTest, AnswerCarriesTheCallersStatus) {
    const std::vector<RelatedProjectEntry> entries = {{"p1", "Alpha", std::nullopt}};
    for (int status : {200, 201}) {
        const Response response = related_projects_json_response(entries, status);
        EXPECT_EQ(response.status(), status);
        // Must stop here if the header is absent, as the next line dereferences the pointer.
        ASSERT_NE(response.http.headers.find("content-type"), nullptr);
        EXPECT_EQ(*response.http.headers.find("content-type"), "application/json");
        EXPECT_EQ(response.http.body, R"([{"project_id":"p1","name":"Alpha","repo_path":null}])");
    }
    // Without a status argument the answer is 200, here for an empty list.
    EXPECT_EQ(related_projects_json_response({}).status(), 200);
}

}  // namespace
}  // namespace kestrune::api::records
