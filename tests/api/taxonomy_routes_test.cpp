// The vocabulary routes through the real router: the built-in vocabulary as listed, global and
// project entries, duplicate pairs answered as conflicts, and the reset.
#include "api/handlers/taxonomy.hpp"

#include "api/plan_routes_fixture.hpp"

namespace kestrune::api::testing {
namespace {

using TaxonomyRoutesTest = PlanRoutesTest;

TEST_F(TaxonomyRoutesTest, AFreshDatabaseListsTheBuiltInVocabulary) {
    // Counts the rows in the table first, so that the same number from the route below shows a
    // listing that leaves nothing out.
    EXPECT_EQ(count("SELECT count(*) FROM taxonomy_entry WHERE source = 'system' AND project_id IS NULL AND active = 1"),
              199);
    const auto all = json_of(internal("GET", "/taxonomy"));
    ASSERT_EQ(all.size(), 199u);
    EXPECT_EQ(all[0]["canonical"], "api") << "sorted by canonical term, then synonym";
    EXPECT_EQ(json_of(internal("GET", "/taxonomy?domain=security")).size(), 31u);
    // No user entry exists yet, so a filter that matches nothing answers an empty array, not an
    // error.
    EXPECT_EQ(internal("GET", "/taxonomy?source=user").http.body, "[]");
    // A query parameter given twice is refused instead of one value being picked.
    EXPECT_EQ(internal("GET", "/taxonomy?domain=a&domain=b").status(), 400);
}

TEST_F(TaxonomyRoutesTest, EntriesAreStoredAsSentAndPairsStayUnique) {
    Response global = internal("POST", "/taxonomy", R"({"canonical":" Auth ","synonym":"Login"})");
    ASSERT_EQ(global.status(), 201) << global.http.body;
    // Parsed only to take out the generated id and created_at. The rest is compared as raw text,
    // which fixes the member order, the explicit nulls and the spaces kept in " Auth ".
    const auto entry = nlohmann::ordered_json::parse(global.http.body);
    EXPECT_EQ(global.http.body, R"({"id":")" + entry["id"].get<std::string>() +
                                    R"(","project_id":null,"canonical":" Auth ","synonym":"Login","domain":null,)"
                                    R"("source":"user","active":true,"created_at":")" +
                                    entry["created_at"].get<std::string>() + R"("})");

    // The pair api/rest is already in the built-in global vocabulary. The same pair is accepted
    // below inside project P, so uniqueness holds per scope.
    Response taken = internal("POST", "/taxonomy", R"({"canonical":"api","synonym":"rest"})");
    EXPECT_EQ(taken.status(), 409) << taken.http.body;
    Response in_project = internal("POST", "/taxonomy", R"({"project_id":"P","canonical":"api","synonym":"rest","domain":"web"})");
    ASSERT_EQ(in_project.status(), 201) << in_project.http.body;
    // One operation after two successful inserts: the project entry is recorded for sync, the
    // global one is not.
    EXPECT_EQ(count("SELECT count(*) FROM sync_op WHERE entity = 'taxonomy_entry'"), 1);
    // 199 built-in entries, the global " Auth " entry and the project's own one make 201, so the
    // project filter includes global entries.
    EXPECT_EQ(json_of(internal("GET", "/taxonomy?project_id=P")).size(), 201u);

    struct Case {
        const char* name;
        std::string method, path, body;
        int status;
        std::string answer;
    };
    // A canonical of spaces alone counts as empty, although spaces around a word are stored as
    // sent. The source is matched case-sensitively, so "User" is not "user".
    const Case cases[] = {
        {"blank canonical", "POST", "/taxonomy", R"({"canonical":"  ","synonym":""})", 400,
         error_body("VALIDATION_ERROR", "canonical must not be empty")},
        {"capitalised source", "POST", "/taxonomy", R"({"canonical":"a","synonym":"b","source":"User"})", 400,
         error_body("VALIDATION_ERROR", "invalid source 'User': must be system, user, or inferred")},
        {"unknown project", "POST", "/taxonomy", R"({"project_id":"nope","canonical":"a","synonym":"b"})", 404,
         error_body("NOT_FOUND", "project not found: nope")},
        {"unknown entry", "PUT", "/taxonomy/nope", "{}", 404, error_body("NOT_FOUND", "taxonomy_entry not found: nope")},
    };
    for (const Case& c : cases) {
        Response answered = internal(c.method, c.path, c.body);
        EXPECT_EQ(answered.status(), c.status) << c.name;
        EXPECT_EQ(answered.http.body, c.answer) << c.name;
    }

    const std::string project_entry = json_of(in_project)["id"];
    Response off = internal("PUT", "/taxonomy/" + project_entry, R"({"active":false,"domain":null})");
    ASSERT_EQ(off.status(), 200) << off.http.body;
    EXPECT_EQ(json_of(off)["active"], false);
    // A null domain in the update means "leave as it is": "web" stays while `active` changes.
    EXPECT_EQ(json_of(off)["domain"], "web");
    EXPECT_EQ(internal("PUT", "/taxonomy/" + project_entry, "{}").http.body, off.http.body);
    // The insert and the first update make two operations; the empty update changed nothing and
    // recorded nothing.
    EXPECT_EQ(count("SELECT count(*) FROM sync_op WHERE entity = 'taxonomy_entry'"), 2);

    EXPECT_EQ(send("DELETE", "/api/v1/internal/taxonomy/" + project_entry, page(false)).status(), 403);
    Response removed = internal("DELETE", "/taxonomy/" + project_entry);
    EXPECT_EQ(removed.status(), 204);
    EXPECT_EQ(removed.http.body, "");
}

TEST_F(TaxonomyRoutesTest, ResetPutsTheBuiltInVocabularyBack) {
    // Four deviations: every 'login' synonym switched off, the built-in api/rest removed, a user
    // entry holding that same global pair, and a 'system' entry placed inside project P.
    exec("UPDATE taxonomy_entry SET active = 0 WHERE synonym = 'login';"
         "DELETE FROM taxonomy_entry WHERE canonical = 'api' AND synonym = 'rest';"
         "INSERT INTO taxonomy_entry (id, project_id, canonical, synonym, source) VALUES ('mine', NULL, 'api', 'rest', 'user');"
         "INSERT INTO taxonomy_entry (id, project_id, canonical, synonym, source) VALUES ('sys', 'P', 'x', 'y', 'system');");
    EXPECT_EQ(send("POST", "/api/v1/internal/taxonomy/reset-defaults", page(false)).status(), 403);
    Response reset = internal("POST", "/taxonomy/reset-defaults");
    ASSERT_EQ(reset.status(), 200) << reset.http.body;
    // 198 is 199 minus api/rest: the user's entry 'mine' holds that pair, and the reset keeps it
    // instead of replacing it.
    EXPECT_EQ(reset.http.body, R"({"count":198})");
    EXPECT_EQ(count("SELECT count(*) FROM taxonomy_entry WHERE id IN ('mine') "), 1);
    // The reset removes 'system' rows inside projects too, since the built-in vocabulary is
    // global.
    EXPECT_EQ(count("SELECT count(*) FROM taxonomy_entry WHERE id = 'sys'"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM taxonomy_entry WHERE synonym = 'login' AND active = 1"), 1);

    // With the user's entry gone the pair is free again, and the next reset restores all 199.
    exec("DELETE FROM taxonomy_entry WHERE id = 'mine';");
    EXPECT_EQ(internal("POST", "/taxonomy/reset-defaults").http.body, R"({"count":199})");
}

}  // namespace
}  // namespace kestrune::api::testing
