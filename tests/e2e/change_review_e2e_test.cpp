// Catching up and reviewing changes with the real program: commits and file edits made while it
// was stopped reach the page as `changes-reconciled` at the next activation; the developer syncs
// git by hand, dismisses a change once (with the page's capability only) and ingests another into
// the context map.
#include <filesystem>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "support/blocking_http_client.hpp"
#include "support/git_repo.hpp"
#include "support/page_events.hpp"
#include "support/program_seed.hpp"
#include "support/running_program.hpp"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::BlockingHttpClient;
using testing::ClientResponse;
using testing::GitRepo;
using testing::ProgramHome;
using testing::RunningProgram;

// Drives the running program through IPC and its local HTTP API against two projects written
// straight into its database: 'g' on a git repository and 'f' on a plain folder. SetUp boots the
// program and leaves it running; a test may stop it, change files and call start() again on the
// same home. Activation is judged by the event the page receives, review and ingest by status and
// body. The capability is fetched anew at each start, and api() sends it unless told not to.
class ChangeReviewE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        repo_.write("a.txt", "one\n");
        repo_.commit_all("first");
        fs::create_directories(plain_);
        std::ofstream(plain_ / "edit.txt") << "1";
        std::ofstream(plain_ / "gone.txt") << "x";
        start();
        // The project rows go in through a second connection while the program is running, after
        // boot; the tests then name the projects by the fixed ids 'g' and 'f'.
        auto conn = db::Connection::open(home_.home() / ".local/share/dev.kestrune.desktop/.kestrune/kestrune.db");
        ASSERT_TRUE(conn) << conn.error().to_string();
        auto seeded = conn->execute_batch(
            "INSERT INTO project (id, name, goal_statement) VALUES ('g', 'Git', ''), ('f', 'Folder', '');"
            "INSERT INTO repo_connection (project_id, path) VALUES ('g', '" + repo_.dir().string() + "'), ('f', '" +
            plain_.string() + "');");
        ASSERT_TRUE(seeded) << seeded.error().to_string();
    }

    // Keeps at most one program on the home: the old instance is destroyed before the new one is
    // constructed. On the first call app_ is empty and the reset does nothing.
    void start() {
        app_.reset();
        app_.emplace(home_);
        ASSERT_TRUE(app_->wait_booted()) << app_->stderr_text();
        capability_ = testing::fetch_ui_capability(*app_);
        ASSERT_FALSE(capability_.empty());
    }

    // Passing false for `capability` drops that one header and keeps the token, so a refusal can
    // be traced to the missing capability. Without an answer the test is marked failed and a
    // default response is returned, which spares callers the optional.
    ClientResponse api(const std::string& method, const std::string& path, const std::string& body = "",
                       bool capability = true) {
        std::map<std::string, std::string> headers = {{"X-Kestrune-Local-Token", app_->api_token()}};
        if (capability) headers["X-Kestrune-UI-Capability"] = capability_;
        if (!body.empty()) headers["Content-Type"] = "application/json";
        auto answer = app_->request(method, "/api/v1/internal" + path, headers, body);
        EXPECT_TRUE(answer);
        return answer.value_or(ClientResponse{});
    }

    // Activates `project` as the page does and answers the `changes-reconciled` payload it receives.
    std::string activate(const std::string& project) {
        // The stream is opened and its head read before the activation; opened afterwards, it
        // could miss an event sent straight away.
        auto events = app_->request_events(1);
        EXPECT_EQ(events->read_status_head(), 200);
        auto activated = app_->ipc("set_active_project", R"({"projectId":")" + project + R"("})");
        EXPECT_TRUE(activated && activated->status == 200) << (activated ? activated->body : "no answer");
        const std::string seen = testing::read_event_then_quiet(*events, "changes-reconciled", std::chrono::seconds(1));
        const auto payloads = testing::event_payloads(seen, "changes-reconciled");
        // The "<no event>" text cannot equal an expected payload, so the failed comparison shows
        // what the stream did carry.
        return payloads.empty() ? "<no event> " + seen : payloads.front();
    }

    // Member order matters: repo_ and plain_ are built from home_'s root, and destruction runs in
    // reverse, so the program ends before the directories it uses go away.
    ProgramHome home_{kestrune::testing::HomeDatabase::Migrated};
    GitRepo repo_{home_.root() / "repo"};
    fs::path plain_ = home_.root() / "plain";
    std::optional<RunningProgram> app_;
    std::string capability_;
};

TEST_F(ChangeReviewE2eTest, WhatHappenedWhileStoppedIsReconciledAtActivation) {
    // Both places already hold files, yet the first activation reports a total of 0 and no batch:
    // existing content is the starting point, not a change.
    EXPECT_EQ(activate("g"), R"({"source":"Seed","batch_id":null,"counts":{"total":0}})");
    EXPECT_EQ(activate("f"), R"({"source":"Seed","batch_id":null,"counts":{"total":0}})");
    // Stopped with no project active: the next start activates none by itself, so each
    // activation below finds what happened while nothing watched.
    auto cleared = app_->ipc("clear_active_project");
    ASSERT_TRUE(cleared && cleared->status == 200);
    app_.reset();

    // Two commits touching one file each, a.txt and b.txt, give the total of 2 expected for 'g'.
    repo_.write("a.txt", "two\n");
    repo_.commit_all("second");
    repo_.write("b.txt", "new\n");
    repo_.commit_all("third");
    // One file edited, one added and one removed give the total of 3 for 'f'. The edit grows the
    // file from one byte to two, so its size differs as well as its content.
    std::ofstream(plain_ / "edit.txt") << "12";
    std::ofstream(plain_ / "added.txt") << "+";
    fs::remove(plain_ / "gone.txt");
    start();

    // The batch id is a fresh row id: 32 lower-case hexadecimal digits.
    auto batch_form = [](std::string payload) {
        // The pattern includes the opening quote of the value, so a null batch id does not match
        // and the payload comes back unchanged.
        const auto at = payload.find(R"("batch_id":")");
        if (at == std::string::npos) return payload;
        // The searched text, from the quote before batch_id to the one opening the value, is 12
        // characters long.
        const auto start = at + 12;
        const auto id = payload.substr(start, 32);
        // The length check matters because substr returns fewer characters near the end of the
        // text. A longer id fails too: with 33 digits, one would remain after "<id>" and break the
        // comparison.
        const bool hex = id.size() == 32 && id.find_first_not_of("0123456789abcdef") == std::string::npos;
        return payload.replace(start, 32, hex ? "<id>" : "<not an id>");
    };
    EXPECT_EQ(batch_form(activate("g")), R"({"source":"Git","batch_id":"<id>","counts":{"total":2}})");
    EXPECT_EQ(batch_form(activate("f")), R"({"source":"FsSnapshot","batch_id":"<id>","counts":{"total":3}})");
}

TEST_F(ChangeReviewE2eTest, ManualSyncThenReviewAndIngest) {
    repo_.write("a.txt", "two\n");
    repo_.commit_all("second");
    const auto synced = api("POST", "/changes/sync", R"({"project_id":"g"})");
    ASSERT_EQ(synced.status, 201) << synced.body;
    EXPECT_EQ(json::parse(synced.body)["changes_detected"], 1);
    // Nothing was committed in between, so a repeated sync must find 0 and leave the single row
    // that the listing below expects.
    const auto again = api("POST", "/changes/sync", R"({"project_id":"g"})");
    EXPECT_EQ(json::parse(again.body)["changes_detected"], 0);

    const auto listed = json::parse(api("GET", "/changes?project_id=g").body);
    ASSERT_EQ(listed.size(), 1u);
    const std::string x = listed[0]["id"];
    // The refused call must leave the change unreviewed; otherwise the same request with the
    // capability would get 409 instead of 200.
    EXPECT_EQ(api("PUT", "/changes/" + x + "/action", R"({"user_action":"dismissed"})", false).status, 403);
    EXPECT_EQ(api("PUT", "/changes/" + x + "/action", R"({"user_action":"dismissed"})").status, 200);
    const auto twice = api("PUT", "/changes/" + x + "/action", R"({"user_action":"dismissed"})");
    EXPECT_EQ(twice.status, 409);
    EXPECT_NE(twice.body.find("change_event " + x + " already reviewed (dismissed)"), std::string::npos);

    repo_.write("c.txt", "c\n");
    repo_.commit_all("fourth");
    ASSERT_EQ(api("POST", "/changes/sync", R"({"project_id":"g"})").status, 201);
    // The pending filter leaves out the dismissed change, so the first element is the one from the
    // latest commit.
    const std::string y = json::parse(api("GET", "/changes?project_id=g&user_action=pending").body)[0]["id"];
    // The change belongs to 'g' but the new node names 'f', which is answered with 400. The
    // refusal must not use up the change, since the next request ingests the same one.
    const auto other = api("POST", "/changes/" + y + "/ingest",
                           R"({"new_node":{"project_id":"f","name":"n","type":"rule","scope_level":"project","content":"c"}})");
    EXPECT_EQ(other.status, 400) << other.body;
    const auto ingested = api("POST", "/changes/" + y + "/ingest",
                              R"({"new_node":{"project_id":"g","name":"Rule","type":"rule","scope_level":"project","content":"c"},)"
                              R"("target_node_id":null})");
    ASSERT_EQ(ingested.status, 200) << ingested.body;
    const auto outcome = json::parse(ingested.body);
    EXPECT_EQ(outcome["change_event_id"], y);
    EXPECT_EQ(outcome["success"], true);
    EXPECT_EQ(outcome["created_node_id"].get<std::string>().size(), 32u);
}

}  // namespace
}  // namespace kestrune
