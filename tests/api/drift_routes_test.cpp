// The drift routes of both sets through the real router: check, baseline, listing and
// acknowledgement, with the stored rows they leave behind.
#include "api/handlers/drift.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/api_test_support.hpp"
#include "api/routes.hpp"
#include "db/lock_guard.hpp"
#include "support/main_db.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::api::handlers::drift_routes_test {

namespace fs = std::filesystem;
using testing::kTestToken;

// Each test writes real files into a temporary folder linked to project P, calls the drift routes,
// and compares the answers with the rows stored in the database. A typical run writes files, sets
// a baseline, changes the files and then checks, so the order of those steps decides what counts
// as drift. Project Q has its own token but no linked folder, and serves for the ownership and
// missing-folder cases. The tokens are plain strings here because set-up inserts them directly
// into the project rows.
const std::string kTokenP(64, 'a');
const std::string kTokenQ(64, 'b');
// Refusals are compared with this whole text, so the member order matters as well as the message.
constexpr const char* kTokenMismatch =
    R"({"error":{"code":"FORBIDDEN","message":"project token does not match requested project"}})";

// Writing again to the same path replaces the file. The stream is a temporary that closes at the
// end of the statement, so the bytes are on disk before the next request scans the folder. Binary
// mode keeps line ends as given on every platform.
void write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

class DriftRoutesTest : public ::testing::Test {
protected:
    // The router is built from the state, so the state must exist first. Only P gets a
    // repo_connection row; tests that need a project without a folder rely on Q having none.
    void SetUp() override {
        fs::create_directories(repo_);
        state_ = testing::test_state_with_main_db(
            "INSERT INTO project (id, name, goal_statement, mcp_token) VALUES "
            "('P', 'P', 'g', '" + kTokenP + "'), ('Q', 'Q', 'g', '" + kTokenQ + "');"
            "INSERT INTO repo_connection (id, project_id, path) VALUES ('r1', 'P', '" + repo_.string() + "');");
        router_ = build_router(state_);
    }

    // The local token marks the request as the page's, and the JSON content type is added only for
    // POST, the one method here that sends a body.
    Response internal(const std::string& method, const std::string& path, const std::string& body = {}) {
        std::vector<std::pair<std::string, std::string>> headers = {{"X-Kestrune-Local-Token", kTestToken}};
        if (method == "POST") headers.emplace_back("Content-Type", "application/json");
        return testing::run(router_, testing::make_request(method, "/api/v1/internal" + path, headers), body);
    }
    // This differs from internal in its header: the project token also tells the server which
    // project the caller may use.
    Response mcp(const std::string& token, const std::string& method, const std::string& path,
                 const std::string& body = {}) {
        std::vector<std::pair<std::string, std::string>> headers = {{"X-Kestrune-Project-Token", token}};
        if (method == "POST") headers.emplace_back("Content-Type", "application/json");
        return testing::run(router_, testing::make_request(method, "/api/v1/mcp" + path, headers), body);
    }
    // The value comes back as text, which is why counts are compared with strings such as "2".
    std::string scalar(const std::string& sql) { return testing::query_text(*state_, sql); }
    // The lock is released when this returns, so the next request can take it. ASSERT_TRUE leaves
    // only this helper on failure; the calling test carries on.
    void exec(const std::string& sql) {
        auto held = db::db_lock_guard(*state_->db, "test::exec");
        ASSERT_TRUE(held.guard->execute_batch(sql)) << sql;
    }

    // Members are initialised in the order they are declared, and repo_ is built from folder_, so
    // folder_ must stay above it.
    kestrune::testing::TempFolder folder_{"drift-routes"};
    fs::path repo_ = folder_ / "repo";
    std::shared_ptr<app::AppState> state_;
    Router router_;
};

TEST_F(DriftRoutesTest, BaselineCountsFilesAndFailuresKeepTheStoredRows) {
    // Two files are written, in different folders, so both the answer and the stored rows must say
    // 2.
    write_file(repo_ / "src/a.rs", "fn a() {}\n");
    write_file(repo_ / "README.md", "readme\n");
    Response set = internal("POST", "/drift/baseline", R"({"project_id":"P"})");
    EXPECT_EQ(set.status(), 200);
    EXPECT_EQ(set.http.body, R"({"files":2})");
    EXPECT_EQ(scalar("SELECT count(*) FROM drift_baseline WHERE project_id = 'P'"), "2");

    // Q exists but has no folder, which answers 409 with instructions; a project that does not
    // exist answers 404 instead.
    Response folderless = internal("POST", "/drift/baseline", R"({"project_id":"Q"})");
    EXPECT_EQ(folderless.status(), 409);
    EXPECT_EQ(nlohmann::json::parse(folderless.http.body)["error"]["message"],
              "project Q has no folder linked: link its folder first (the page's Import, or PUT "
              "/api/v1/internal/project/Q/local-path), then try again");
    Response unknown = internal("POST", "/drift/baseline", R"({"project_id":"nope"})");
    EXPECT_EQ(unknown.http.body, R"({"error":{"code":"NOT_FOUND","message":"project not found: nope"}})");

    // With the folder deleted a new baseline cannot be read. The two rows of the earlier one must
    // survive, so the failure has to come before they are replaced.
    fs::remove_all(repo_);
    Response gone = internal("POST", "/drift/baseline", R"({"project_id":"P"})");
    EXPECT_EQ(gone.status(), 400);
    EXPECT_EQ(nlohmann::json::parse(gone.http.body)["error"]["message"],
              "repo path does not exist or is not a directory: " + repo_.string());
    EXPECT_EQ(scalar("SELECT count(*) FROM drift_baseline WHERE project_id = 'P'"), "2");

    // A number where a string is expected fails while the body is decoded, which answers 422 and
    // not 400.
    Response wrong_type = internal("POST", "/drift/baseline", R"({"project_id":7})");
    EXPECT_EQ(wrong_type.status(), 422);
}

TEST_F(DriftRoutesTest, CheckFindsDriftSinceTheBaselineInKindOrder) {
    // Each column feeds one kind of drift: constraints a regex searched in file text, non_goals
    // path globs, and tech_stack an expected dependency version.
    exec(R"(UPDATE project SET constraints = '[{"constraint":"No unsafe","pattern":"unsafe","severity":"high"}]',)"
         R"( non_goals = '[{"non_goal":"No vendored code","path_globs":["vendor/**"]}]',)"
         R"( tech_stack = '{"frontend":{"choice":"react","version":"18.2.0"}}' WHERE id = 'P';)");
    // This file is written before the baseline and never changed, yet its version mismatch is
    // still reported: that comparison does not depend on what changed.
    write_file(repo_ / "package.json", R"({"dependencies":{"react":"^17.0.2"}})");
    write_file(repo_ / "src/a.rs", "fn main() {}\n");
    ASSERT_EQ(internal("POST", "/drift/baseline", R"({"project_id":"P"})").status(), 200);
    write_file(repo_ / "vendor/x.js", "x\n");
    // The added word is on the second line, which gives src/a.rs:2 in the expected evidence.
    write_file(repo_ / "src/a.rs", "fn main() {}\nunsafe\n");

    Response checked = internal("POST", "/drift/check", R"({"project_id":"P"})");
    ASSERT_EQ(checked.status(), 200) << checked.http.body;
    const auto body = nlohmann::ordered_json::parse(checked.http.body);
    std::vector<std::string> members;
    for (const auto& [key, value] : body.items()) members.push_back(key);
    EXPECT_EQ(members, (std::vector<std::string>{"project_id", "generated_at", "entries", "id", "diagnostics", "coverage"}));
    EXPECT_EQ(body["coverage"]["baseline_present"], true);
    // Entries are ordered by kind: constraint, scope, tech_stack. In the last one the range
    // ^17.0.2 from package.json is reported as 17.0.2, without the caret. Each spec_ref points
    // back to the stored item, such as constraints[0] for the first constraint.
    EXPECT_EQ(body["entries"].dump(),
              R"([{"kind":"constraint","severity":"high","summary":"No unsafe: matched in src/a.rs:2",)"
              R"("evidence":[{"type":"file_line","path":"src/a.rs","line":2}],"spec_ref":"constraints[0]"},)"
              R"({"kind":"scope","severity":"high","summary":"scope violation: 'vendor/x.js' touches non-goal 'No vendored code'",)"
              R"("evidence":[{"type":"file","path":"vendor/x.js"}],"spec_ref":"non_goals[0]"},)"
              R"({"kind":"tech_stack","severity":"high","summary":"react: spec says 18.2.0 but package.json has 17.0.2",)"
              R"("evidence":[{"type":"dependency_version","name":"react","expected":"18.2.0","found":"17.0.2"},)"
              R"({"type":"file","path":"package.json"}],"spec_ref":"tech_stack.frontend"}])");

    // The id in the answer must be that of the stored report, so the listing is searched for the
    // same one.
    const std::string id = body["id"];
    const auto listed = nlohmann::json::parse(internal("GET", "/drift/reports?project_id=P").http.body);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["id"], id);
    EXPECT_EQ(listed[0]["trigger_kind"], "full_scan");
    EXPECT_EQ(listed[0]["acknowledged"], false);
    // There is one report, so no filter is needed. A check from the page is stored as user; the
    // agents' test expects agent.
    EXPECT_EQ(scalar("SELECT source FROM drift_report"), "user");
}

TEST_F(DriftRoutesTest, CheckWithoutBaselineNotesItAndSkipsTheScopeDetectors) {
    exec(R"(UPDATE project SET non_goals = '[{"non_goal":"No vendored code","path_globs":["vendor/**"]}]' WHERE id = 'P';)"
         R"(INSERT INTO phase (id, project_id, name, phase_order, status, path_globs) VALUES ('ph', 'P', 'Build', 1, 'active', '["src/**"]');)");
    write_file(repo_ / "vendor/x.js", "x\n");
    Response checked = internal("POST", "/drift/check", R"({"project_id":"P"})");
    ASSERT_EQ(checked.status(), 200) << checked.http.body;
    const auto body = nlohmann::json::parse(checked.http.body);
    // The note is the last diagnostic. Plain nlohmann::json sorts members by name, so the dump
    // starts with message whatever order the server used.
    EXPECT_EQ(body["diagnostics"].back().dump(),
              R"({"message":"no drift baseline set — scope and phase detectors evaluated 0 files; set one via POST /drift/baseline","source":"engine","spec_ref":null})");
    // The search compares whole objects, so both the detector's name and its reason must match
    // exactly.
    const auto& skipped = body["coverage"]["detectors_skipped"];
    EXPECT_NE(std::find(skipped.begin(), skipped.end(), nlohmann::json{{"name", "scope"}, {"reason", "no drift baseline set"}}),
              skipped.end());
    EXPECT_NE(std::find(skipped.begin(), skipped.end(),
                        nlohmann::json{{"name", "phase_boundary"}, {"reason", "no drift baseline set"}}),
              skipped.end());
    // No entry appears although vendor/x.js matches the non-goal, because without a baseline these
    // detectors look at no files.
    EXPECT_TRUE(body["entries"].empty());
}

TEST_F(DriftRoutesTest, HostileConstraintPatternsNeitherHangNorMatch) {
    // The first pattern nests one repetition inside another, which can take exponential time in a
    // backtracking engine. The second is stored as JSON with an escaped backslash, so the pattern
    // itself is (a)\1, a back-reference.
    exec(R"(UPDATE project SET constraints = '[{"constraint":"nested","pattern":"(a+)+b"},)"
         R"({"constraint":"backref","pattern":"(a)\\1"}]' WHERE id = 'P';)");
    // The file has no b, so (a+)+b cannot match, but a backtracking engine would try a huge number
    // of splits of the 100000 letters before giving up.
    write_file(repo_ / "long.txt", std::string(100000, 'a') + "\n");
    Response checked = internal("POST", "/drift/check", R"({"project_id":"P"})");
    ASSERT_EQ(checked.status(), 200) << checked.http.body;
    const auto body = nlohmann::json::parse(checked.http.body);
    // (a)\1 would match any "aa" in this file if back-references were supported. No entry,
    // together with the diagnostic below, shows that the pattern was rejected and the check still
    // finished.
    EXPECT_TRUE(body["entries"].empty());
    const auto& diagnostics = body["diagnostics"];
    // Only the start is compared because the text after the colon comes from the regex library.
    // The word template is needed since d has a deduced type.
    EXPECT_TRUE(std::any_of(diagnostics.begin(), diagnostics.end(), [](const auto& d) {
        return d["message"].template get<std::string>().starts_with("malformed regex pattern (a)\\1: ");
    })) << diagnostics.dump();
}

TEST_F(DriftRoutesTest, ListingLimitsAndAcknowledgement) {
    // Every check stores its own report, even when nothing changed in between and no baseline is
    // set.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(internal("POST", "/drift/check", R"({"project_id":"P"})").status(), 200);
    EXPECT_EQ(nlohmann::json::parse(internal("GET", "/drift/reports?project_id=P").http.body).size(), 3u);
    EXPECT_EQ(nlohmann::json::parse(internal("GET", "/drift/reports?project_id=P&limit=2").http.body).size(), 2u);
    // 4294967295 is the largest unsigned 32-bit value and is accepted; the loop below shows that
    // one more is refused, as are a negative number and a word.
    EXPECT_EQ(nlohmann::json::parse(internal("GET", "/drift/reports?project_id=P&limit=4294967295").http.body).size(), 3u);
    // A limit of zero means no reports, not an unlimited list.
    Response none = internal("GET", "/drift/reports?project_id=P&limit=0");
    EXPECT_EQ(none.status(), 200);
    EXPECT_EQ(none.http.body, "[]");
    // An unknown project gives an empty list here, unlike the baseline route, which answers 404.
    EXPECT_EQ(internal("GET", "/drift/reports?project_id=nope").http.body, "[]");
    for (const char* limit : {"-1", "4294967296", "ten"}) {
        Response refused = internal("GET", std::string("/drift/reports?project_id=P&limit=") + limit);
        EXPECT_EQ(refused.status(), 400) << limit;
        // A query that cannot be decoded answers in plain text, not as the JSON error object used
        // elsewhere.
        EXPECT_TRUE(refused.http.body.starts_with("Failed to deserialize query string: ")) << refused.http.body;
    }

    const std::string id = scalar("SELECT id FROM drift_report ORDER BY rowid LIMIT 1");
    // Acknowledging the same report twice answers 204 both times, so a repeated request does no
    // harm.
    for (int i = 0; i < 2; ++i) {
        Response acknowledged = internal("POST", "/drift/reports/acknowledge", R"({"id":")" + id + R"("})");
        EXPECT_EQ(acknowledged.status(), 204);
        EXPECT_TRUE(acknowledged.http.body.empty());
    }
    EXPECT_EQ(scalar("SELECT acknowledged FROM drift_report WHERE id = '" + id + "'"), "1");
    Response unknown = internal("POST", "/drift/reports/acknowledge", R"({"id":"nope"})");
    EXPECT_EQ(unknown.status(), 404);
    EXPECT_EQ(unknown.http.body, R"({"error":{"code":"NOT_FOUND","message":"drift report not found: nope"}})");
}

TEST_F(DriftRoutesTest, McpRoutesServeOnlyTheTokensProject) {
    Response foreign = mcp(kTokenP, "POST", "/drift/check", R"({"project_id":"Q"})");
    EXPECT_EQ(foreign.status(), 403);
    EXPECT_EQ(foreign.http.body, kTokenMismatch);
    // The refusal must come before the check runs, because a completed check would have stored a
    // report.
    EXPECT_EQ(scalar("SELECT count(*) FROM drift_report"), "0");
    // A missing project_id is a decoding error, found before there is anything to compare with the
    // token.
    EXPECT_EQ(mcp(kTokenP, "POST", "/drift/check", R"({})").status(), 422);

    Response own = mcp(kTokenP, "POST", "/drift/check", R"({"project_id":"P"})");
    ASSERT_EQ(own.status(), 200) << own.http.body;
    EXPECT_EQ(scalar("SELECT source FROM drift_report"), "agent");

    // Leaving project_id out means the token's own project, so both forms list the same single
    // report.
    for (const char* query : {"", "?project_id=P"}) {
        Response listed = mcp(kTokenP, "GET", std::string("/drift/reports") + query);
        EXPECT_EQ(listed.status(), 200) << query;
        EXPECT_EQ(nlohmann::json::parse(listed.http.body).size(), 1u) << query;
    }
    // An empty project_id is treated as a different project, not as a missing one.
    for (const char* query : {"?project_id=Q", "?project_id="}) {
        Response other = mcp(kTokenP, "GET", std::string("/drift/reports") + query);
        EXPECT_EQ(other.status(), 403) << query;
        EXPECT_EQ(other.http.body, kTokenMismatch);
    }
    // The query is read before the project is compared.
    EXPECT_EQ(mcp(kTokenP, "GET", "/drift/reports?project_id=Q&limit=x").status(), 400);
    // P's report exists by now, but Q's token must not reveal it.
    EXPECT_EQ(mcp(kTokenQ, "GET", "/drift/reports").http.body, "[]");
}

TEST_F(DriftRoutesTest, PoisonedLockAnswersInternalError) {
    // The lock is poisoned after set-up has inserted its rows.
    kestrune::testing::poison_db_lock(*state_->db);
    // Each request names a project or a report of one, so it meets the lock first in the ownership check.
    const std::string poisoned =
        R"({"error":{"code":"INTERNAL_ERROR","message":"poisoned lock: another task failed inside"}})";
    // All four requests are sent, in this order, while the list is being built; the loop only
    // compares their answers.
    for (Response answer : {internal("GET", "/drift/reports?project_id=P"),
                            internal("POST", "/drift/reports/acknowledge", R"({"id":"x"})"),
                            internal("POST", "/drift/baseline", R"({"project_id":"P"})"),
                            internal("POST", "/drift/check", R"({"project_id":"P"})")}) {
        EXPECT_EQ(answer.status(), 500);
        EXPECT_EQ(answer.http.body, poisoned);
    }
}

}  // namespace kestrune::api::handlers::drift_routes_test
