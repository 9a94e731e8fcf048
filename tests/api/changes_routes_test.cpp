// The changes list through the real router: a project's stored changes, newest first, a page at a
// time, with who made each one; a request without its project is refused.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/api_test_support.hpp"
#include "api/local_token.hpp"
#include "api/routes.hpp"

namespace kestrune::api {
namespace {

using nlohmann::json;

// The fixture seeds two projects with changes one minute apart and reads them back through the
// router. The rows go in oldest first, so the expected order cannot come from the order of
// insertion. The newest row of all, x1, belongs to p2 and would head p1's list if the project
// filter failed.
class ChangesRoutesTest : public ::testing::Test {
protected:
    ChangesRoutesTest()
        : state_(testing::test_state_with_main_db(
              "INSERT INTO project (id, name, goal_statement) VALUES ('p1', 'One', ''), ('p2', 'Two', '');"
              "INSERT INTO change_event (id, project_id, timestamp, source, change_type, file_path, provenance_class, "
              "provenance_ref, session_id) VALUES "
              "('c1', 'p1', '2026-01-01T00:00:00.000Z', 'file_watch', 'file_add', 'a.c', 'agent', 'w1', 's1'),"
              "('c2', 'p1', '2026-01-01T00:01:00.000Z', 'file_watch', 'file_modify', 'b.c', 'human_unknown', NULL, NULL),"
              "('c3', 'p1', '2026-01-01T00:02:00.000Z', 'file_watch', 'file_delete', 'c.c', 'vcs', NULL, NULL),"
              "('x1', 'p2', '2026-01-01T00:03:00.000Z', 'file_watch', 'file_add', 'z.c', 'agent', NULL, NULL);")),
          router_(build_router(state_)) {}

    // The query is appended as it stands, so it must bring its own "?"; an empty one asks for the
    // list with no parameters.
    Response get(const std::string& query) {
        return testing::run(router_, testing::make_request("GET", "/api/v1/internal/changes" + query,
                                                           {{std::string(kLocalTokenHeader), testing::kTestToken},
                                                            {"Host", "127.0.0.1"}}));
    }

    // state_ must stay declared before router_, because the constructor builds the router from it.
    std::shared_ptr<app::AppState> state_;
    Router router_;
};

TEST_F(ChangesRoutesTest, ListsAProjectsChangesNewestFirstAPageAtATime) {
    struct Case {
        std::string query;
        std::vector<std::string> ids;
    };
    // With p1's three rows, limit=2 and offset=2 skip c3 and c2 and leave c1. A project that does
    // not exist gives an empty list with status 200, not an error.
    const Case cases[] = {
        {"?project_id=p1", {"c3", "c2", "c1"}},
        {"?project_id=p1&limit=2", {"c3", "c2"}},
        {"?project_id=p1&limit=2&offset=2", {"c1"}},
        {"?project_id=p2", {"x1"}},
        {"?project_id=none", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        Response answer = get(c.query);
        ASSERT_EQ(answer.status(), 200) << answer.http.body;
        std::vector<std::string> ids;
        for (const auto& change : json::parse(answer.http.body)) ids.push_back(change["id"]);
        EXPECT_EQ(ids, c.ids);
    }
    // Offset 2 leads to c1, the one row seeded with an agent, a reference and a session. Its
    // provenance_ref is stored as 'w1', yet the answer must not carry that member.
    const auto first = json::parse(get("?project_id=p1&offset=2").http.body).at(0);
    EXPECT_EQ(first["provenance_class"], "agent");
    EXPECT_FALSE(first.contains("provenance_ref"));
    EXPECT_EQ(first["session_id"], "s1");
}

// A missing project_id is a bad request, unlike an unknown one, and a limit that is no number is
// refused instead of replaced by a default.
TEST_F(ChangesRoutesTest, RefusesAListWithoutItsProject) {
    EXPECT_EQ(get("").status(), 400);
    EXPECT_EQ(get("?project_id=p1&limit=many").status(), 400);
}

}  // namespace
}  // namespace kestrune::api
