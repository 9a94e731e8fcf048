// The second pass through the real router against the loopback stub gateway: the estimate's
// prices, the run's refusals, one spec gap sent with a scrubbed excerpt and stored as a pass-2
// item, the relationship road, the gateway's refusals and a second run while one is under way.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/api_test_support.hpp"
#include "api/routes.hpp"
#include "db/lock_guard.hpp"
#include "support/isolated_home.hpp"
#include "support/query_rows.hpp"
#include "support/stub_gateway.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::api {
namespace {

namespace fs = std::filesystem;
using kestrune::testing::StubGateway;
using kestrune::testing::StubReply;
using nlohmann::json;
using testing::kTestToken;

// The parts join to 20 characters in the form of an AWS access key id, which the scrubbing has to
// recognise in the README.
const std::string kAwsKey = std::string("AKIA") + "ABCDEFGHIJKLMNOP";

// Each test gets its own repository folder, home, stub gateway and database. Gaps start out
// unselected, so a test first selects what a run should take, then queues the gateway's reply, and
// only then calls run().
class Pass2RoutesTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = folder_.path() / "repo";
        fs::create_directories(root_ / "src");
        std::ofstream readme(root_ / "README.md");
        readme << "# Billing\naws_key = " << kAwsKey << "\n";
        for (int line = 3; line <= 250; ++line) readme << "line " << line << "\n";
        // Closing flushes the text to disk before a request reads it. The two files below are
        // written through temporaries, which close at the end of their statement.
        readme.close();
        std::ofstream(root_ / "src" / "app.ts") << "import { db } from './db';\n";
        // Lies beside the repository root, where the "../outside.md" source of gap gc points.
        std::ofstream(folder_.path() / "outside.md") << "outside the root\n";
        // Only Q has a repository and gaps; R exists to ask for a scan that is not its own. The
        // four gaps are created one second apart, in the order ga, gs, gc, ge, which differs from
        // their id order.
        state_ = testing::test_state_with_main_db(
            "INSERT INTO project (id, name, goal_statement) VALUES ('Q', 'Q', ''), ('R', 'R', '');"
            "INSERT INTO repo_connection (id, project_id, path) VALUES ('c1', 'Q', '" + root_.string() + "');"
            "INSERT INTO ingestion_gap (id, project_id, scan_id, category, description, suggested_sources, created_at,"
            " updated_at) VALUES"
            " ('ga', 'Q', 'S', 'architecture', 'No architecture', '[\"README.md\",\"src/\"]', '2026-01-01T00:00:01.000Z', '2026-01-01T00:00:01.000Z'),"
            " ('gs', 'Q', 'S', 'spec', 'No spec', '[\"README.md\"]', '2026-01-01T00:00:02.000Z', '2026-01-01T00:00:02.000Z'),"
            " ('gc', 'Q', 'S', 'schema', 'No schema', '[\"src/app.ts\",\"../outside.md\"]', '2026-01-01T00:00:03.000Z', '2026-01-01T00:00:03.000Z'),"
            " ('ge', 'Q', 'S', 'environment', 'No env', '[\"missing.env.example\"]', '2026-01-01T00:00:04.000Z', '2026-01-01T00:00:04.000Z');");
        state_->gateway_url = stub_.url();
        // The run is expected to send this value to the gateway as its bearer token.
        home_.env().set("KESTRUNE_AUTH_TOKEN", "configured-token");
    }

    // The local token is sent with every call, while page decides whether the UI capability goes
    // along. A router is built for each call, so a change a test makes to state_ counts from the
    // next request on, and calls from two threads do not share a router.
    Response call(std::string method, std::string path, std::string body = {}, bool page = true) {
        const Router router = build_router(state_);
        std::vector<std::pair<std::string, std::string>> headers = {{"X-Kestrune-Local-Token", kTestToken}};
        if (page) headers.emplace_back("X-Kestrune-UI-Capability", state_->ui_capability);
        if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
        return testing::run(router, testing::make_request(std::move(method), "/api/v1/internal" + path, headers),
                            std::move(body));
    }
    // The scan is S whatever the project, so passing "R" gives a project and scan that do not
    // belong together.
    Response run(std::string project = "Q", bool page = true) {
        return call("POST", "/import/pass2", json{{"project_id", project}, {"scan_id", "S"}}.dump(), page);
    }
    // Sets the flag directly in the database. A run takes gaps that are selected and not yet
    // processed.
    void select(const std::string& gap) {
        exec("UPDATE ingestion_gap SET selected = 1 WHERE id = '" + gap + "'");
    }
    // The lock ends with the helper, so it is free before the next request. The ASSERT leaves only
    // this helper when it fails; the calling test goes on, with the failure recorded.
    void exec(const std::string& sql) {
        auto held = db::lock_db(*state_->db, "test");
        ASSERT_TRUE((*held)->execute_batch(sql));
    }
    // Gives one string for each row, with the columns joined by "|".
    std::vector<std::string> rows(const std::string& sql) {
        auto held = db::lock_db(*state_->db, "test");
        return kestrune::testing::query_rows(**held, sql);
    }
    // Works only for answers that carry error.message; for another JSON shape the conversion to a
    // string throws.
    static std::string message(const Response& answer) {
        return json::parse(answer.http.body)["error"]["message"].get<std::string>();
    }
    // Wraps a result in the gateway's reply envelope. The token count given here is what a run
    // later reports as tokens_used.
    static StubReply answer(const json& result, int tokens = 1234) {
        return StubReply{200, json{{"result", result}, {"usage", {{"tokens_consumed", tokens}, {"cost_usd", 0.01}}}}.dump()};
    }

    kestrune::testing::IsolatedHome home_;
    kestrune::testing::TempFolder folder_{"pass2"};
    fs::path root_;
    StubGateway stub_;
    std::shared_ptr<app::AppState> state_;
};

TEST_F(Pass2RoutesTest, TheEstimatePricesEveryGapOfTheScanByCategory) {
    // Sent without the UI capability: reading an estimate needs the local token alone, unlike
    // starting a run.
    Response estimate = call("GET", "/import/estimate?scan_id=S", {}, false);
    ASSERT_EQ(estimate.status(), 200) << estimate.http.body;
    // Every category here costs 3000 tokens except architecture at 4000, so 4000 + 3 * 3000 =
    // 13000. The price is 0.009 dollars for 1000 tokens, which gives 13 * 0.009 = 0.117. The whole
    // body is compared as text, so the order of keys and gaps and the form of the numbers are
    // fixed too.
    EXPECT_EQ(estimate.http.body,
              R"({"total_tokens":13000,"estimated_cost_usd":0.117,"gap_estimates":[)"
              R"({"gap_id":"ga","category":"architecture","description":"No architecture","tokens":4000,"estimated_cost_usd":0.036},)"
              R"({"gap_id":"gs","category":"spec","description":"No spec","tokens":3000,"estimated_cost_usd":0.027},)"
              R"({"gap_id":"gc","category":"schema","description":"No schema","tokens":3000,"estimated_cost_usd":0.027},)"
              R"({"gap_id":"ge","category":"environment","description":"No env","tokens":3000,"estimated_cost_usd":0.027}]})");

    // Selected and processed gaps are priced too; an unknown scan prices nothing.
    exec("INSERT INTO ingestion_gap (id, project_id, scan_id, category, description, selected, processed_at) VALUES"
         " ('d1', 'Q', 'T', 'doc', 'd', 1, '2026-01-01T00:00:00.000Z'), ('d2', 'Q', 'T', 'spec', 'd', 0, NULL)");
    // A doc gap costs 2000 tokens, so the total is 2000 + 3000 = 5000, or 0.045 dollars. The
    // selected and processed d1 counts in full.
    EXPECT_EQ(call("GET", "/import/estimate?scan_id=T", {}, false).http.body,
              R"({"total_tokens":5000,"estimated_cost_usd":0.045,"gap_estimates":[)"
              R"({"gap_id":"d1","category":"doc","description":"d","tokens":2000,"estimated_cost_usd":0.018},)"
              R"({"gap_id":"d2","category":"spec","description":"d","tokens":3000,"estimated_cost_usd":0.027}]})");
    // The empty sum must still be written as 0.0, since the comparison is on text.
    EXPECT_EQ(call("GET", "/import/estimate?scan_id=none", {}, false).http.body,
              R"({"total_tokens":0,"estimated_cost_usd":0.0,"gap_estimates":[]})");
}

TEST_F(Pass2RoutesTest, TheRunIsRefusedBeforeAnythingIsSent) {
    EXPECT_EQ(run("Q", false).status(), 403);
    // All four gaps of the scan are still open, but none is selected, and that alone is a refusal.
    Response none = run();
    EXPECT_EQ(none.status(), 400);
    EXPECT_EQ(message(none), "no gaps selected for Pass 2 analysis");
    // Nothing is selected at this point either, yet the answer names the project: ownership of the
    // scan is checked before the selection.
    Response foreign = run("R");
    EXPECT_EQ(foreign.status(), 400);
    EXPECT_EQ(message(foreign), "scan S does not belong to project R");

    // With a gap selected, the previous refusal no longer applies and the missing gateway address
    // is what stops the run.
    select("gs");
    state_->gateway_url.reset();
    Response offline = run();
    EXPECT_EQ(offline.status(), 503);
    EXPECT_EQ(message(offline), "LLM service not configured");
    // Even with nothing left to run.
    exec("UPDATE ingestion_gap SET processed_at = '2026-01-01T00:00:00.000Z' WHERE id = 'gs'");
    // The one selected gap is processed now, so there would be nothing to send. The 503 shows that
    // the gateway setting is checked before the remaining work is.
    EXPECT_EQ(run().status(), 503);
    EXPECT_EQ(stub_.request_count(), 0u);
}

TEST_F(Pass2RoutesTest, ASpecGapIsSentScrubbedAndItsAnswerStoredAsAPass2Item) {
    select("gs");
    // The reply has to be queued before the run starts. It leaves out the module name, the
    // dependencies and the public API, so the stored item shows what fills those places.
    stub_.push(answer(json{{"purpose", "Billing service"}, {"confidence", 85}}));
    Response ran = run();
    ASSERT_EQ(ran.status(), 200) << ran.http.body;
    EXPECT_EQ(ran.http.body, R"({"items_created":1,"tokens_used":1234,"skipped":0})");

    ASSERT_EQ(stub_.request_count(), 1u);
    const auto request = stub_.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/v1/invoke");
    EXPECT_EQ(request.header("Authorization"), "Bearer configured-token");
    const json sent = json::parse(request.body);
    EXPECT_EQ(sent["feature"], "pass2_spec_extraction");
    // The pattern is a random UUID, version 4: the third group starts with 4 and the fourth with
    // 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(sent["turn_id"].get<std::string>(),
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    EXPECT_FALSE(sent.contains("context"));
    EXPECT_EQ(sent["input"]["module_name"], "README.md");
    ASSERT_EQ(sent["input"]["module_files"].size(), 1u);
    const std::string excerpt = sent["input"]["module_files"][0]["content"];
    EXPECT_EQ(excerpt.find(kAwsKey), std::string::npos);
    EXPECT_NE(excerpt.find("[REDACTED:"), std::string::npos);
    EXPECT_NE(excerpt.find("line 200"), std::string::npos);
    EXPECT_EQ(excerpt.find("line 201"), std::string::npos);
    // Searches the complete request, so the key cannot slip through in a field other than the
    // excerpt.
    EXPECT_EQ(request.body.find(kAwsKey), std::string::npos);

    // The title and source path come from the answer, not the request: README.md was sent as the
    // module name, but the reply named none, so both say "unknown". Missing lists are stored as
    // empty arrays, and the confidence of 85 ends up as 1.0.
    EXPECT_EQ(rows("SELECT pass, category, source_path, title, content, confidence, status FROM ingestion_item"),
              (std::vector<std::string>{"2|spec|unknown|Spec: unknown|"
                                        R"({"dependencies":[],"module_name":"unknown","public_api":[],"purpose":"Billing service"})"
                                        "|1.0|pending"}));
    EXPECT_EQ(rows("SELECT id FROM ingestion_gap WHERE processed_at IS NOT NULL"), (std::vector<std::string>{"gs"}));

    // A processed gap is never sent again.
    Response again = run();
    // The gap is still selected, so this is an empty run with zero counts and not the "no gaps
    // selected" refusal.
    EXPECT_EQ(again.http.body, R"({"items_created":0,"tokens_used":0,"skipped":0})");
    EXPECT_EQ(stub_.request_count(), 1u);
}

TEST_F(Pass2RoutesTest, ARelationshipGapSendsOnlySourcesInsideTheRoot) {
    // This gap lists src/app.ts and ../outside.md, so one source may be sent and the other must be
    // dropped without failing the gap.
    select("gc");
    select("ge");  // its only source is missing: marked processed, nothing sent
    stub_.push(answer(json{{"edges", json::array({json{{"from", "auth"}, {"to", "db"}, {"kind", "uses"}}})}}, 7));
    Response ran = run();
    ASSERT_EQ(ran.status(), 200) << ran.http.body;
    // The gap without a readable source adds to neither count: it creates no item and is not
    // reported as skipped.
    EXPECT_EQ(ran.http.body, R"({"items_created":1,"tokens_used":7,"skipped":0})");
    ASSERT_EQ(stub_.request_count(), 1u);
    const json sent = json::parse(stub_.requests()[0].body);
    EXPECT_EQ(sent["feature"], "pass2_relationship_mapping");
    // The list holds just the file inside the root, and its summary comes without the line break
    // that ends the file.
    EXPECT_EQ(sent["input"]["modules"],
              json::parse(R"([{"name":"src/app.ts","summary":"import { db } from './db';"}])"));
    // Looks for the outside file's text anywhere in the request, not only in the module list.
    EXPECT_EQ(stub_.requests()[0].body.find("outside the root"), std::string::npos);
    // Path and title are built from the edge itself: "auth", "db" and "uses" give "auth -> db" and
    // "Edge: auth -> db (uses)".
    EXPECT_EQ(rows("SELECT category, source_path, title, content FROM ingestion_item"),
              (std::vector<std::string>{R"(relationship|auth -> db|Edge: auth -> db (uses)|{"from":"auth","kind":"uses","to":"db"})"}));
    // Marking ge as processed, although nothing was sent for it, keeps later runs from taking it
    // up again.
    EXPECT_EQ(rows("SELECT id FROM ingestion_gap WHERE processed_at IS NOT NULL ORDER BY id"),
              (std::vector<std::string>{"gc", "ge"}));
}

TEST_F(Pass2RoutesTest, AFailedCallOrAnswerLeavesTheGapForTheNextRun) {
    // One selection serves all the cases, because a failed run leaves the gap unprocessed and the
    // next run picks it up again. If a case did mark it, the following run would send nothing and
    // its own checks would fail.
    select("gs");
    struct Case {
        StubReply reply;
        int status;
        std::string message;
    };
    // A refusal by the gateway keeps its status, 401 or 500, and a body without an error object
    // gets a code made from that status. A 200 whose content cannot be used becomes 502, whether
    // the envelope lacks its usage or the result lacks its purpose.
    const Case cases[] = {
        {StubReply{401, R"({"error":{"code":"UNAUTHORIZED","message":"bad key"}})"}, 401,
         "gateway invoke failed: gateway error [UNAUTHORIZED]: bad key"},
        // Expired, but nothing can refresh the bearer yet: the first refusal stands, sent once.
        {StubReply{401, R"({"error":{"code":"unauthorized","message":" Token expired. "}})"}, 401,
         "gateway invoke failed: gateway error [unauthorized]:  Token expired. "},
        {StubReply{500, "oops"}, 500, "gateway invoke failed: gateway error [HTTP_500]: oops"},
        {StubReply{200, R"({"result":{}})"}, 502, "gateway answer unusable: missing field `usage`"},
        {answer(json{{"confidence", 1}}), 502, "gateway answer unusable: parse response failed: spec response missing purpose"},
    };
    for (const auto& c : cases) {
        stub_.push(c.reply);
        Response failed = run();
        EXPECT_EQ(failed.status(), c.status) << failed.http.body;
        EXPECT_EQ(message(failed), c.message);
    }
    // One request for each case means that no failure, the expired token included, is tried again
    // within the same run.
    EXPECT_EQ(stub_.request_count(), std::size(cases));
    EXPECT_TRUE(rows("SELECT id FROM ingestion_item").empty());
    EXPECT_TRUE(rows("SELECT id FROM ingestion_gap WHERE processed_at IS NOT NULL").empty());
}

TEST_F(Pass2RoutesTest, ASecondRunOfTheSameScanWhileOneWaitsIsAConflict) {
    select("gs");
    StubReply slow = answer(json{{"purpose", "p"}});
    // Long enough for the first run to be still waiting while the checks below are made;
    // release_waits ends the wait early.
    slow.delay = std::chrono::seconds(20);
    stub_.push(slow);
    // launch::async puts the first run on its own thread at once. A deferred call would not start
    // before get(), and the wait below would time out.
    auto first = std::async(std::launch::async, [&] { return run(); });
    // Once the stub has the request, the first run is known to be under way. Without this wait the
    // second run could start first and take the queued reply.
    ASSERT_TRUE(stub_.wait_for_requests(1, std::chrono::seconds(10)));
    Response second = run();
    EXPECT_EQ(second.status(), 409);
    EXPECT_EQ(message(second), "pass 2 already running for scan S");
    // The main lock is free while the call waits.
    EXPECT_EQ(call("GET", "/import/estimate?scan_id=S", {}, false).status(), 200);
    // Has to come before first.get(), which would otherwise block for the rest of the delay.
    stub_.release_waits();
    EXPECT_EQ(first.get().status(), 200);
    // One item in the table shows that the refused run stored nothing and the first one finished
    // normally.
    EXPECT_EQ(rows("SELECT COUNT(*) FROM ingestion_item"), (std::vector<std::string>{"1"}));
}

}  // namespace
}  // namespace kestrune::api
