// The real program with a room on loopback, driven as the page drives it (local token, UI
// capability, the session bearer): reconnect starts the shared project's engine and then only
// wakes it; unsharing answers the two keys, retires the acknowledged operations, stops the engine
// and tells the page "unshared"; a local path naming a file is refused.
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "support/fake_room_server.hpp"
#include "support/page_events.hpp"
#include "support/program_seed.hpp"
#include "support/query_rows.hpp"
#include "support/running_program.hpp"

namespace kestrune::e2e {
namespace {

using namespace kestrune::testing;
using nlohmann::json;

class SyncUnshareE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The room takes the engine's upgrade and never answers it: the engine stays mid-connect,
        // and no operation is pushed, so the outbox keeps what the test seeds.
        room_.set_silent(true);
        ASSERT_TRUE(app_.wait_booted()) << app_.stderr_text();
        ASSERT_NO_FATAL_FAILURE(store_session_token(app_));
        capability_ = fetch_ui_capability(app_);
        ASSERT_FALSE(capability_.empty());
        auto opened = db::Connection::open(home_.data_dir() / "kestrune.db");
        ASSERT_TRUE(opened) << opened.error();
        db_ = std::make_unique<db::Connection>(std::move(*opened));
        // Shared after boot, so no engine runs for it until the page asks.
        auto seeded = db_->execute_batch(
            "INSERT INTO project (id, name, goal_statement) VALUES ('P', 'Shared', 'goal');"
            "INSERT INTO sync_state (project_id, cloud_project_id, org_id) VALUES ('P', 'C', 'O');"
            "INSERT INTO sync_op (op_id, project_id, device_id, counter, seq, kind, entity, entity_id, actor) VALUES "
            "('a', 'P', 'd', 1, 1, 'update', 'task', 't', 'user'), ('b', 'P', 'd', 2, 2, 'update', 'task', 't', 'user'),"
            "('c', 'P', 'd', 3, NULL, 'update', 'task', 't', 'user');");
        ASSERT_TRUE(seeded) << seeded.error();
    }

    // As the page sends it; a body goes with its JSON content type.
    ClientResponse page(const std::string& method, const std::string& path, const std::string& body = "") const {
        const auto headers =
            page_request_headers(app_, {.capability = capability_, .bearer = "session-abc", .json_body = !body.empty()});
        auto answer = app_.request(method, "/api/v1/internal" + path, headers, body);
        EXPECT_TRUE(answer.has_value()) << method << " " << path;
        return answer.value_or(ClientResponse{});
    }

    FakeRoomServer room_;
    ProgramHome home_;
    RunningProgram app_{home_, ProgramOptions::with_env({{"KESTRUNE_GATEWAY_URL", room_.url()}})};
    std::unique_ptr<db::Connection> db_;
    std::string capability_;
};

TEST_F(SyncUnshareE2eTest, ReconnectStartsTheEngineOnceAndUnshareStopsItAndTellsThePage) {
    const auto started = page("POST", "/sync/reconnect/P");
    ASSERT_EQ(started.status, 200) << started.body;
    EXPECT_EQ(started.body, R"({"spawned":true})");
    const auto again = page("POST", "/sync/reconnect/P");
    EXPECT_EQ(again.body, R"({"spawned":false})");

    auto events = open_page_events(app_);
    const auto unshared = page("DELETE", "/project/P/share");
    ASSERT_EQ(unshared.status, 200) << unshared.body;
    EXPECT_EQ(unshared.body, R"({"unshared":true,"pending_ops_kept":1})");
    const std::string seen = read_event_then_quiet(*events, "sync-status-changed", std::chrono::seconds(1));
    EXPECT_NE(seen.find("event: sync-status-changed\ndata: {\"project_id\":\"P\",\"status\":\"unshared\"}"),
              std::string::npos)
        << seen;

    EXPECT_EQ(query_rows(*db_, "SELECT op_id || ':' || ifnull(seq, 'NULL') FROM sync_op ORDER BY op_id"),
              (std::vector<std::string>{"a:-1", "b:-1", "c:NULL"}));
    EXPECT_TRUE(query_rows(*db_, "SELECT 1 FROM sync_state").empty());
    // Nothing is shared any more: neither a second unshare nor a reconnect finds the project.
    const auto second = page("DELETE", "/project/P/share");
    EXPECT_EQ(second.status, 404);
    EXPECT_NE(second.body.find("project is not shared: P"), std::string::npos) << second.body;
    const auto revived = page("POST", "/sync/reconnect/P");
    EXPECT_EQ(revived.status, 404);
    EXPECT_NE(revived.body.find("project P is not synced (no sync_state row)"), std::string::npos) << revived.body;
}

TEST_F(SyncUnshareE2eTest, ALocalPathNamingAFileIsRefused) {
    const auto file = home_.root() / "notes.txt";
    { std::ofstream(file) << "x"; }
    const auto refused = page("PUT", "/project/P/local-path", json{{"local_path", file.string()}}.dump());
    EXPECT_EQ(refused.status, 400);
    const auto error = json::parse(refused.body, nullptr, false);
    ASSERT_TRUE(error.is_object()) << refused.body;
    EXPECT_EQ(error["error"]["code"], "VALIDATION_ERROR");
    EXPECT_EQ(error["error"]["message"], "path does not exist or is not a directory: " + file.string());
    EXPECT_EQ(query_rows(*db_, "SELECT ifnull(local_path, 'NULL') FROM sync_state"), std::vector<std::string>{"NULL"});
}

}  // namespace
}  // namespace kestrune::e2e
