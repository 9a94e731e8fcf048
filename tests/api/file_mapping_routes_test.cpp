// The file mapping routes through the real router: the written record and its operation, the
// same-project rule, the table's own refusals, deletion by the page only, and pages.
#include "api/handlers/file_mapping.hpp"

#include "api/plan_routes_fixture.hpp"

namespace kestrune::api::testing {
namespace {

// Gives projects P and Q one context node each, so that a test can pair a mapping with a node of
// its own project or of the other one.
class FileMappingRoutesTest : public PlanRoutesTest {
protected:
    void SetUp() override {
        // Must come first: the rows below go into the database that the base set-up prepares.
        PlanRoutesTest::SetUp();
        exec("INSERT INTO context_node (id, project_id, name, type, scope_level, content) VALUES "
             "('nP', 'P', 'Rules', 'rule', 'project', 't'), ('nQ', 'Q', 'Other', 'rule', 'project', 't');");
    }
    Response create_mapping(const std::string& project, const std::string& glob, const std::string& node) {
        return internal("POST", "/file-mappings",
                        nlohmann::json{{"project_id", project}, {"glob_pattern", glob}, {"context_node_id", node}}.dump());
    }
    std::int64_t mapping_rows() { return count("SELECT count(*) FROM file_mapping"); }
    // Counts operations of every kind, so a create followed by a delete gives 2.
    std::int64_t mapping_ops() { return count("SELECT count(*) FROM sync_op WHERE entity = 'file_mapping'"); }
};

TEST_F(FileMappingRoutesTest, CreateRecordsAnOperationAndDeleteIsThePagesAct) {
    Response created = create_mapping("P", "src/**", "nP");
    ASSERT_EQ(created.status(), 201) << created.http.body;
    // The ordered type keeps the members as they stand in the body, so the list below fixes their
    // order too; plain nlohmann::json would sort them by name.
    const auto mapping = nlohmann::ordered_json::parse(created.http.body);
    std::vector<std::string> members;
    for (const auto& [key, _] : mapping.items()) members.push_back(key);
    EXPECT_EQ(members, (std::vector<std::string>{"id", "project_id", "glob_pattern", "context_node_id", "created_at"}));
    EXPECT_EQ(mapping["glob_pattern"], "src/**");
    EXPECT_EQ(mapping["context_node_id"], "nP");
    const std::string id = mapping["id"];
    EXPECT_EQ(count("SELECT count(*) FROM sync_op WHERE entity = 'file_mapping' AND kind = 'create' AND entity_id = '" +
                    id + "'"),
              1);
    EXPECT_EQ(count("SELECT count(*) FROM file_mapping WHERE created_at = '" + std::string(mapping["created_at"]) + "'"), 1)
        << "the answer is the row as stored";

    // The refused delete must leave the row in place, since the next request is to remove it.
    Response anonymous = send("DELETE", "/api/v1/internal/file-mappings/" + id, page(false));
    EXPECT_EQ(anonymous.status(), 403);
    EXPECT_EQ(mapping_rows(), 1);
    Response removed = internal("DELETE", "/file-mappings/" + id);
    EXPECT_EQ(removed.status(), 204);
    EXPECT_EQ(removed.http.body, "");
    // Deleting twice is not silently accepted. The second request also records nothing: the final
    // count of 2 is one create and one delete.
    Response again = internal("DELETE", "/file-mappings/" + id);
    EXPECT_EQ(again.status(), 404);
    EXPECT_EQ(again.http.body, error_body("NOT_FOUND", "file_mapping not found: " + id));
    EXPECT_EQ(mapping_rows(), 0);
    EXPECT_EQ(mapping_ops(), 2);
}

TEST_F(FileMappingRoutesTest, WhatTheRouteAcceptsAndWhatItRefuses) {
    // The duplicate case in the table needs this row to clash with.
    ASSERT_EQ(create_mapping("P", "src/**", "nP").status(), 201);
    struct Case {
        const char* name;
        std::string project, glob, node;
        int status;
        std::string code;
        std::string message;
    };
    const Case cases[] = {
        {"a node of another project", "P", "lib/**", "nQ", 400, "VALIDATION_ERROR",
         "invalid context_node_id: node belongs to another project"},
        {"the same project, glob and node again", "P", "src/**", "nP", 409, "CONFLICT",
         "the glob 'src/**' already maps context node nP in this project; it stands as it is (delete it first to add "
         "it anew)"},
        {"a node that does not exist", "P", "lib/**", "nope", 404, "NOT_FOUND", "context_node not found: nope"},
        {"a project that does not exist", "nope", "lib/**", "nP", 404, "NOT_FOUND", "project not found: nope"},
        {"an empty glob", "P", "", "nP", 201, "", ""},
        {"another letter case and slash", "P", "SRC\\**", "nP", 201, "", ""},
        {"the other project's own node", "Q", "src/**", "nQ", 201, "", ""},
    };
    for (const Case& c : cases) {
        // Taken anew for each case, because accepted cases add rows as the loop goes on.
        const auto rows_before = mapping_rows();
        const auto ops_before = mapping_ops();
        Response answered = create_mapping(c.project, c.glob, c.node);
        EXPECT_EQ(answered.status(), c.status) << c.name << ": " << answered.http.body;
        if (c.status == 201) {
            EXPECT_EQ(json_of(answered)["glob_pattern"], c.glob) << c.name;
            EXPECT_EQ(mapping_rows(), rows_before + 1) << c.name;
            continue;
        }
        EXPECT_EQ(json_of(answered)["error"]["code"], c.code) << c.name;
        EXPECT_EQ(json_of(answered)["error"]["message"], c.message) << c.name;
        EXPECT_EQ(mapping_rows(), rows_before) << c.name << " wrote a row";
        EXPECT_EQ(mapping_ops(), ops_before) << c.name << " recorded an operation";
    }
    // A missing member is answered with 422, not with the 400 that a present but unfit value gets
    // above.
    Response missing_member = internal("POST", "/file-mappings", R"({"project_id":"P","glob_pattern":"x"})");
    EXPECT_EQ(missing_member.status(), 422) << missing_member.http.body;
    // One row from the start plus the three accepted cases.
    EXPECT_EQ(mapping_rows(), 4);
}

TEST_F(FileMappingRoutesTest, PagesRunNewestFirstWithTheCreationTimeAsCursor) {
    for (int i = 1; i <= 5; ++i) ASSERT_EQ(create_mapping("P", "g" + std::to_string(i), "nP").status(), 201);
    // Rows created in a quick loop may share a time, which would leave their order open. Each gets
    // its own second from the digit in its glob: g4 becomes 2026-01-01T00:00:04.000Z.
    exec("UPDATE file_mapping SET created_at = '2026-01-01T00:00:0' || substr(glob_pattern, 2) || '.000Z';");
    auto globs_of = [](const nlohmann::json& page) {
        std::vector<std::string> out;
        for (const auto& m : page["data"]) out.push_back(m["glob_pattern"]);
        return out;
    };
    Response first = internal("GET", "/project/P/file-mappings?limit=2");
    ASSERT_EQ(first.status(), 200) << first.http.body;
    EXPECT_EQ(globs_of(json_of(first)), (std::vector<std::string>{"g5", "g4"}));
    EXPECT_EQ(json_of(first)["has_more"], true);
    // The cursor is the creation time of the last row on the page, here g4.
    EXPECT_EQ(json_of(first)["next_cursor"], "2026-01-01T00:00:04.000Z");
    // With newest first, "after" means older, and the cursor's own row is not repeated. Three rows
    // remain for a limit of 3, so a full page alone must not set has_more.
    Response rest = internal("GET", "/project/P/file-mappings?limit=3&after=2026-01-01T00:00:04.000Z");
    EXPECT_EQ(globs_of(json_of(rest)), (std::vector<std::string>{"g3", "g2", "g1"}));
    EXPECT_EQ(json_of(rest)["has_more"], false) << "exactly the limit left";
    EXPECT_TRUE(json_of(rest)["next_cursor"].is_null());
    // A limit of 0 is served as 1, whereas a negative one is refused below.
    EXPECT_EQ(globs_of(json_of(internal("GET", "/project/P/file-mappings?limit=0"))), (std::vector<std::string>{"g5"}));
    EXPECT_EQ(json_of(internal("GET", "/project/P/file-mappings"))["data"].size(), 5u);

    const std::string empty = R"({"data":[],"next_cursor":null,"has_more":false})";
    // An empty cursor is not the same as none: it yields an empty page instead of the first one.
    // An unknown project gets that body too, not an error.
    EXPECT_EQ(internal("GET", "/project/P/file-mappings?after=").http.body, empty);
    EXPECT_EQ(internal("GET", "/project/nope/file-mappings").http.body, empty);
    EXPECT_EQ(internal("GET", "/project/P/file-mappings?limit=-1").status(), 400);
}

}  // namespace
}  // namespace kestrune::api::testing
