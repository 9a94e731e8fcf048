// The phase routes of both sets through the real router: the answers' forms, refusals before
// anything is written, paging over shared orders, milestone snapshots and deletes that take the
// phase's tasks along.
#include "api/handlers/phase.hpp"

#include "api/plan_routes_fixture.hpp"

namespace kestrune::api::testing {
namespace {

// Sends requests for phases through the router and checks the status, the exact body where it
// matters, and the rows the request left behind. create() and all_names() wrap the internal POST
// and the paged GET, while the base fixture supplies projects P and Q, the request senders and the
// SQL helpers. Answers show what a client sees; count() and snapshots() then show what was stored
// in the main and the version database. SetUp runs again before each test, so literal counts refer
// to the rows that test has written.
class PhaseRoutesTest : public PlanRoutesTest {
protected:
    // A wrong status is reported but does not stop the test, because EXPECT carries on. If the
    // answer is an object without an id the result is an empty string, so odd failures further
    // down may have started here.
    std::string create(const std::string& project, const std::string& name, int order) {
        Response created = internal(
            "POST", "/phase", nlohmann::json{{"project_id", project}, {"name", name}, {"phase_order", order}}.dump());
        EXPECT_EQ(created.status(), 201) << created.http.body;
        return json_of(created).value("id", "");
    }
    // Follows next_cursor from page to page and gathers the names in the order answered. The limit
    // is text that goes straight into the query. Five phases with limit 2 take three requests, of
    // 2, 2 and 1 names.
    std::vector<std::string> all_names(const std::string& project, const std::string& limit) {
        std::vector<std::string> names;
        std::string after;
        // The bound keeps a list that reports has_more without end from hanging the run. Repeated
        // pages then show up as surplus names in the caller's comparison.
        for (int guard = 0; guard < 20; ++guard) {
            Response listed = internal("GET", "/project/" + project + "/phases?limit=" + limit + after);
            EXPECT_EQ(listed.status(), 200) << listed.http.body;
            const auto page = json_of(listed);
            for (const auto& phase : page["data"]) names.push_back(phase["name"]);
            if (!page["has_more"].get<bool>()) break;
            // Reached only while has_more is true. The last page carries a null next_cursor, and
            // get<std::string>() would throw on that.
            after = "&after=" + page["next_cursor"].get<std::string>();
        }
        return names;
    }
};

TEST_F(PhaseRoutesTest, CreateAnswersTheStoredPhaseWithItsDefaults) {
    Response created = internal("POST", "/phase", R"({"project_id":"P","name":"P1","phase_order":1})");
    ASSERT_EQ(created.status(), 201) << created.http.body;
    // ordered_json keeps members in the order of the text. Plain nlohmann::json sorts them by key,
    // which would make the order check below worthless.
    const auto phase = nlohmann::ordered_json::parse(created.http.body);
    std::vector<std::string> members;
    for (const auto& [key, _] : phase.items()) members.push_back(key);
    EXPECT_EQ(members, (std::vector<std::string>{"id", "project_id", "name", "phase_order", "status", "description",
                                                 "acceptance_criteria", "boundary", "deliverables", "dependencies",
                                                 "created_at", "updated_at", "path_globs"}));
    EXPECT_EQ(phase["id"].get<std::string>().size(), 32u);
    EXPECT_EQ(phase["status"], "pending");
    // These members are strings that hold JSON text, so the expected value is the two-character
    // string "[]" and not an empty array.
    EXPECT_EQ(phase["path_globs"], "[]");
    EXPECT_EQ(phase["deliverables"], "[]");
    // Counted before the second creation below, so the number covers a single write.
    EXPECT_EQ(count("SELECT count(*) FROM sync_op WHERE entity = 'phase'"), 1);

    // A given text is stored as sent, an empty one included; any JSON value passes.
    Response given = internal(
        "POST", "/phase",
        R"({"project_id":"P","name":" ","phase_order":2,"status":"complete","deliverables":"","dependencies":"{\"a\":1}"})");
    // The 201 also pins that a name of one space is accepted; the refusal is for the empty name
    // alone.
    ASSERT_EQ(given.status(), 201) << given.http.body;
    EXPECT_EQ(json_of(given)["deliverables"], "");
    EXPECT_EQ(json_of(given)["dependencies"], R"({"a":1})");
    // A snapshot belongs to the change into complete, which a PUT on an existing phase makes. A
    // phase born complete has made no such change.
    EXPECT_EQ(snapshots().size(), 0u) << "a creation in status complete takes no snapshot";
}

TEST_F(PhaseRoutesTest, RefusalsComeBeforeAnythingIsWritten) {
    // The one row the final count expects. Its id also gives the oversized description a phase
    // that exists, so the 400 there cannot come from a failed lookup.
    const std::string id = create("P", "kept", 1);
    // An empty answer means that the status alone is compared, as for the missing phase_order with
    // its 422.
    struct Case {
        const char* name;
        std::string method, path, body;
        int status;
        std::string answer;
    };
    const std::string name255(255, 'n');
    // 128 characters of two bytes each make 256 bytes. A limit that counted characters would let
    // this name through, while name255 sits exactly on the accepted side.
    std::string two_byte_256;
    for (int i = 0; i < 128; ++i) two_byte_256 += "\xC3\xA9";
    // Two cases fix the order of the checks. On the same missing phase a bad status answers 400
    // and an empty edit answers 404, so the values are checked before the phase is looked up.
    const Case cases[] = {
        {"empty name", "POST", "/phase", R"({"project_id":"P","name":"","phase_order":1})", 400,
         error_body("VALIDATION_ERROR", "name must not be empty")},
        {"name of 256 bytes", "POST", "/phase",
         nlohmann::json{{"project_id", "P"}, {"name", two_byte_256}, {"phase_order", 1}}.dump(), 400,
         error_body("VALIDATION_ERROR", "name exceeds maximum size of 255 bytes")},
        {"description over 50000 bytes", "PUT", "/phase/" + id,
         nlohmann::json{{"description", std::string(50001, 'd')}}.dump(), 400,
         error_body("VALIDATION_ERROR", "description exceeds maximum size of 50000 bytes")},
        {"truncated deliverables", "POST", "/phase", R"({"project_id":"P","name":"n","phase_order":1,"deliverables":"["})",
         400, error_body("VALIDATION_ERROR", "deliverables is not valid JSON")},
        {"capitalised status", "POST", "/phase", R"({"project_id":"P","name":"n","phase_order":1,"status":"Active"})", 400,
         error_body("VALIDATION_ERROR", "invalid phase status 'Active': must be pending, active, complete, or skipped")},
        {"task status on a missing phase", "PUT", "/phase/nope", R"({"status":"done"})", 400,
         error_body("VALIDATION_ERROR", "invalid phase status 'done': must be pending, active, complete, or skipped")},
        {"unknown phase", "PUT", "/phase/nope", "{}", 404, error_body("NOT_FOUND", "phase not found: nope")},
        {"unknown project", "POST", "/phase", R"({"project_id":"nope","name":"n","phase_order":1})", 404,
         error_body("NOT_FOUND", "project not found: nope")},
        {"missing order", "POST", "/phase", R"({"project_id":"P","name":"n"})", 422, ""},
    };
    for (const Case& c : cases) {
        Response answered = internal(c.method, c.path, c.body);
        EXPECT_EQ(answered.status(), c.status) << c.name << ": " << answered.http.body;
        if (!c.answer.empty()) {
            EXPECT_EQ(answered.http.body, c.answer) << c.name;
        }
    }
    // Still the single phase from the start, so no refused POST inserted a row. The count has to
    // come before the next request, which does insert one.
    EXPECT_EQ(count("SELECT count(*) FROM phase"), 1);
    // The name at exactly 255 bytes passes. It also reuses order 1, which "kept" already has, so
    // orders need not be unique within a project.
    EXPECT_EQ(internal("POST", "/phase",
                       nlohmann::json{{"project_id", "P"}, {"name", name255}, {"phase_order", 1}}.dump())
                  .status(),
              201);
}

TEST_F(PhaseRoutesTest, PagesListPhasesSharingAnOrderAcrossABoundary) {
    // The comparison is on text: a and b get order 1, and c, d and e get order 2. Pages of two are
    // then a b, c d and e, so the second boundary falls between two phases of order 2. A cursor
    // that held the order alone would lose e there.
    for (const char* name : {"a", "b", "c", "d", "e"}) create("P", name, std::string(name) < "c" ? 1 : 2);
    // Shares order 1 with a and b but belongs to Q, so it would appear in the lists below if the
    // project filter were missing.
    create("Q", "elsewhere", 1);
    EXPECT_EQ(all_names("P", "2"), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    // Limit 0 must still lead to all five names. Empty pages that claimed more would run into the
    // helper's bound and return nothing.
    EXPECT_EQ(all_names("P", "0"), (std::vector<std::string>{"a", "b", "c", "d", "e"}));

    // An older client's bare order still reads: everything above it.
    Response plain = internal("GET", "/project/P/phases?after=1");
    ASSERT_EQ(plain.status(), 200);
    // The phases above order 1 are c, d and e.
    EXPECT_EQ(json_of(plain)["data"].size(), 3u);
    // A cursor no page handed out is refused, not read as the first page (an agent would loop).
    Response garbage = internal("GET", "/project/P/phases?after=letters");
    EXPECT_EQ(garbage.status(), 400);
    EXPECT_EQ(garbage.http.body, R"({"error":{"code":"VALIDATION_ERROR","message":"invalid cursor in `after`: not one this list handed out"}})");

    // The limit equals the number of phases, so the page is full and is still the last one.
    // Judging has_more by a full page alone would promise a page with nothing in it.
    Response last = internal("GET", "/project/P/phases?limit=5");
    // Cuts the body after the first "],", which closes data. Array texts inside a phase are
    // followed by a quote, not a comma, so they do not match earlier.
    EXPECT_EQ(last.http.body.substr(last.http.body.find("],") + 2), R"("next_cursor":null,"has_more":false})");
    // Listing an unknown project gives an empty page, whereas creating a phase in one answers 404.
    EXPECT_EQ(internal("GET", "/project/nope/phases").http.body, R"({"data":[],"next_cursor":null,"has_more":false})");
    EXPECT_EQ(internal("GET", "/project/P/phases?limit=-1").status(), 400);
}

TEST_F(PhaseRoutesTest, EnteringCompleteStoresOneMilestoneSnapshot) {
    const std::string id = create("P", "P1", 1);
    // Inserted directly, so that the snapshot has a task to hold.
    exec("INSERT INTO task (id, phase_id, name, task_order) VALUES ('t1', '" + id + "', 'T', 1);");
    // Renames and completes in one request. The label below carries the new name, so it is made
    // from the phase as edited.
    Response completed = internal("PUT", "/phase/" + id, R"({"status":"complete","name":"Renamed"})");
    ASSERT_EQ(completed.status(), 200) << completed.http.body;
    EXPECT_EQ(json_of(completed)["status"], "complete");
    using Rows = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(snapshots(), (Rows{{"milestone", "milestone: phase 'Renamed' completed"}}));

    EXPECT_EQ(internal("PUT", "/phase/" + id, R"({"status":"complete"})").status(), 200);
    EXPECT_EQ(snapshots().size(), 1u) << "staying complete takes none";
    // Leaving complete takes no snapshot but makes the next entry count again, hence two in total
    // after the following PUT.
    EXPECT_EQ(internal("PUT", "/phase/" + id, R"({"status":"active"})").status(), 200);
    EXPECT_EQ(internal("PUT", "/phase/" + id, R"({"status":"complete"})").status(), 200);
    EXPECT_EQ(snapshots().size(), 2u);

    // The snapshot holds the plan, the project's token included (a restore re-creates it).
    auto held = state_->version_db->lock();
    // Two snapshots exist by now; the lowest id is the one taken with the rename. The lock taken
    // above lasts to the end of the test, so calls to snapshots() belong before it.
    auto body = (**held)->query_value("SELECT project_state FROM spec_snapshot ORDER BY id LIMIT 1");
    // The outer check is for a failed query, the inner one for a missing value. Both must hold
    // before the double dereference below.
    ASSERT_TRUE(body && *body);
    const auto state = nlohmann::json::parse(std::get<std::string>(**body));
    EXPECT_EQ(state["projects"][0]["mcp_token"], kTokenP);
    EXPECT_EQ(state["phases"][0]["name"], "Renamed");
    EXPECT_EQ(state["tasks"][0]["id"], "t1");
}

TEST_F(PhaseRoutesTest, AnEditThatChangesNothingRecordsNothing) {
    const std::string id = create("P", "P1", 1);
    const auto before = internal("GET", "/phase/" + id).http.body;
    Response same = internal("PUT", "/phase/" + id, R"({"name":"P1","phase_order":1})");
    ASSERT_EQ(same.status(), 200);
    // The whole body is compared, updated_at included, so an edit with equal values must leave the
    // timestamp alone too.
    EXPECT_EQ(same.http.body, before);
    // The one row comes from the creation.
    EXPECT_EQ(count("SELECT count(*) FROM sync_op WHERE entity = 'phase'"), 1);
}

TEST_F(PhaseRoutesTest, DeleteTakesTheTasksAndTheActiveTicketAlong) {
    const std::string id = create("P", "P1", 1);
    // Makes t1 the active task of P, so the deletion has a reference to clear as well as a task to
    // remove.
    exec("INSERT INTO task (id, phase_id, name, task_order) VALUES ('t1', '" + id + "', 'T', 1);"
         "UPDATE project SET active_task_id = 't1' WHERE id = 'P';");
    // page(false) sends the local token without the capability header. This goes first, because
    // the 204 afterwards also proves that the refused request left the phase in place.
    EXPECT_EQ(send("DELETE", "/api/v1/internal/phase/" + id, page(false)).status(), 403)
        << "a deletion is the developer's act";
    Response removed = internal("DELETE", "/phase/" + id);
    EXPECT_EQ(removed.status(), 204);
    EXPECT_EQ(removed.http.body, "");
    EXPECT_EQ(count("SELECT count(*) FROM task"), 0);
    // One row shows two things: the project outlived its phase, and its active task was cleared.
    EXPECT_EQ(count("SELECT count(*) FROM project WHERE id = 'P' AND active_task_id IS NULL"), 1);
    EXPECT_EQ(internal("DELETE", "/phase/" + id).http.body, error_body("NOT_FOUND", "phase not found: " + id));
}

TEST_F(PhaseRoutesTest, AgentsReadOnlyTheirOwnProjectsPhases) {
    const std::string mine = create("P", "mine", 1);
    const std::string theirs = create("Q", "theirs", 1);
    // The path names no project; the token decides whose phases are listed.
    Response listed = mcp("GET", kTokenP, "/project/phases");
    ASSERT_EQ(listed.status(), 200);
    ASSERT_EQ(json_of(listed)["data"].size(), 1u);
    EXPECT_EQ(json_of(listed)["data"][0]["id"], mine);
    EXPECT_EQ(mcp("GET", kTokenP, "/phase/" + mine).status(), 200);
    Response other = mcp("GET", kTokenP, "/phase/" + theirs);
    EXPECT_EQ(other.status(), 404);
    // Another project's phase is answered as if it did not exist. The wording also differs from
    // the internal routes, which say "phase not found: " and then the id.
    EXPECT_EQ(other.http.body, error_body("NOT_FOUND", "phase " + theirs + " not found"));
    // The phase does exist, so the 404 above comes from the token's project and not from a missing
    // row.
    EXPECT_EQ(internal("GET", "/phase/" + theirs).status(), 200);
}

}  // namespace
}  // namespace kestrune::api::testing
