/*
 * Checks the JSON of a repository connection and the HTTP answer built from it. Both tests start
 * from one never-scanned connection: the first compares whole texts before and after a scan, the
 * second checks that the answer's body matches to_json for either status.
 */
#include "api/records/repo_connection_responses.hpp"

#include <gtest/gtest.h>

#include "api/request.hpp"

namespace kestrune::api::records {
namespace {

// Filled by position in the order the JSON shows. The three empty optionals are last_scanned_at,
// last_observed_head and last_observed_at, which must be written as null.
RepoConnection never_scanned() {
    return {"0123456789abcdef0123456789abcdef", "proj", "/home/u/repo", std::nullopt, "idle", std::nullopt,
            std::nullopt, "2024-05-01T10:00:00.000Z", "2024-05-01T10:00:00.000Z"};
}

TEST(RepoConnectionResponsesTest, AllNineMembersInOrder) {
    // Fills the three optionals and leaves id, project_id, path and created_at as they were.
    RepoConnection scanned = never_scanned();
    scanned.last_scanned_at = "2024-05-02T08:30:00.125Z";
    scanned.scan_status = "complete";
    scanned.last_observed_head = "abc123";
    scanned.last_observed_at = "2024-05-02T08:31:00.000Z";
    scanned.updated_at = "2024-05-02T08:31:00.000Z";
    const struct {
        RepoConnection connection;
        std::string json;
    } cases[] = {
        {never_scanned(),
         R"({"id":"0123456789abcdef0123456789abcdef","project_id":"proj","path":"/home/u/repo",)"
         R"("last_scanned_at":null,"scan_status":"idle","last_observed_head":null,"last_observed_at":null,)"
         R"("created_at":"2024-05-01T10:00:00.000Z","updated_at":"2024-05-01T10:00:00.000Z"})"},
        {scanned,
         R"({"id":"0123456789abcdef0123456789abcdef","project_id":"proj","path":"/home/u/repo",)"
         R"("last_scanned_at":"2024-05-02T08:30:00.125Z","scan_status":"complete","last_observed_head":"abc123",)"
         R"("last_observed_at":"2024-05-02T08:31:00.000Z","created_at":"2024-05-01T10:00:00.000Z",)"
         R"("updated_at":"2024-05-02T08:31:00.000Z"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_json(c.connection), c.json);
}

TEST(RepoConnectionResponsesTest, AnswerCarriesTheCallersStatus) {
    for (int status : {200, 201}) {
        const Response response = repo_connection_json_response(never_scanned(), status);
        EXPECT_EQ(response.status(), status);
        ASSERT_NE(response.http.headers.find("content-type"), nullptr);
        EXPECT_EQ(*response.http.headers.find("content-type"), "application/json");
        // The exact text is pinned by the test above, so here it is enough that both agree.
        EXPECT_EQ(response.http.body, to_json(never_scanned()));
    }
}

}  // namespace
}  // namespace kestrune::api::records
