// Project activation as the page drives it through the desktop commands: what the page hears
// (reconciliation, stale hooks), the watchers and the ignore list that follow the project's
// worktrees, overtaken activations, clearing, and linking a folder.
#include <future>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "support/capability_refusal.hpp"
#include "support/git_repo.hpp"
#include "support/program_seed.hpp"
#include "support/page_events.hpp"
#include "support/running_program.hpp"
#include "support/kernel_wait.hpp"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::BlockingHttpClient;
using testing::GitRepo;
using testing::poll_until;
using testing::ProgramHome;
using testing::RunningProgram;

constexpr const char* kStaleSettings =
    R"({"hooks":{"PostToolUse":[{"_kestrune":true,"command":"/nonexistent/node -e 1"}]}})";

// The window events the page's stream delivered, in order: (name, payload).
using Events = std::vector<std::pair<std::string, std::string>>;

Events parse_events(const std::string& stream) {
    Events events;
    std::size_t at = 0;
    while ((at = stream.find("event: ", at)) != std::string::npos) {
        const auto name_end = stream.find('\n', at);
        const auto data_at = stream.find("data: ", name_end);
        if (name_end == std::string::npos || data_at == std::string::npos) break;
        const auto data_end = stream.find('\n', data_at);
        events.emplace_back(stream.substr(at + 7, name_end - at - 7), stream.substr(data_at + 6, data_end - data_at - 6));
        at = data_end;
    }
    return events;
}

class ProjectActivationE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        repo_.write("README.md", "# readme\n");
        repo_.write(".claude/settings.json", kStaleSettings);
        repo_.commit_all("first");
        // The agents' worktrees live inside the root, outside the project's history.
        std::ofstream(repo_.dir() / ".git" / "info" / "exclude", std::ios::app) << ".wt/\n";
        repo_.add_worktree(repo_.dir() / ".wt" / "feat", "feat");
        ASSERT_TRUE(app_.wait_booted()) << app_.stderr_text();
        auto conn = db::Connection::open(home_.home() / ".local/share/dev.kestrune.desktop/.kestrune/kestrune.db");
        ASSERT_TRUE(conn) << conn.error().to_string();
        db_ = std::make_unique<db::Connection>(std::move(*conn));
        auto seeded = db_->execute_batch(
            "INSERT INTO project (id, name, goal_statement) VALUES ('P', 'One', ''), ('Q', 'Two', '');"
            "INSERT INTO repo_connection (project_id, path) VALUES ('P', '" + repo_.dir().string() + "'), ('Q', '" +
            other_.dir().string() + "');");
        ASSERT_TRUE(seeded) << seeded.error().to_string();
    }

    std::unique_ptr<BlockingHttpClient> open_events() {
        auto events = app_.request_events(1);
        EXPECT_EQ(events->read_status_head(), 200);
        return events;
    }
    // Everything the stream delivers until it stays quiet for a second, but the MCP server's status
    // reports, which come at the server's own times.
    static Events drain(BlockingHttpClient& events) {
        Events events_seen = parse_events(testing::read_until_quiet(events));
        std::erase_if(events_seen, [](const auto& event) { return event.first == "sidecar-status-changed"; });
        return events_seen;
    }
    testing::ClientResponse command(const std::string& name, const std::string& body) {
        auto answer = app_.ipc(name, body);
        EXPECT_TRUE(answer) << name;
        return answer.value_or(testing::ClientResponse{});
    }
    Events activate_with_events(const std::string& project) {
        auto events = open_events();
        const auto answer = command("set_active_project", R"({"projectId":")" + project + R"("})");
        EXPECT_EQ(answer.status, 200) << answer.body;
        EXPECT_EQ(answer.body, "null");
        return drain(*events);
    }
    std::size_t changes_at(const std::string& path) {
        auto statement = db_->prepare("SELECT COUNT(*) FROM change_event WHERE file_path = ?1");
        EXPECT_TRUE(statement);
        statement->bind_all(path);
        auto row = statement->step();
        return row && *row ? static_cast<std::size_t>(statement->column_int64(0)) : 0;
    }
    // A developer's file written now reaches the watcher after every event already written, and the
    // watcher records its batches in order: once its row is in, so is any row of an earlier write.
    void wait_past_earlier_batches() {
        const std::string marker = "src/marker-" + std::to_string(++markers_) + ".c";
        repo_.write(marker, "int marker;");
        ASSERT_TRUE(poll_until([&] { return changes_at(marker) > 0; })) << app_.stderr_text();
    }
    std::size_t logged(const std::string& message) { return home_.log_records_with_message(message).size(); }
    std::string active_project() {
        auto answer = app_.request("GET", "/api/v1/internal/active-project", {{"X-Kestrune-Local-Token", app_.api_token()}});
        EXPECT_TRUE(answer);
        return answer ? nlohmann::json::parse(answer->body)["active_project_id"].dump() : "";
    }

    ProgramHome home_{kestrune::testing::HomeDatabase::Migrated};
    GitRepo repo_{home_.root() / "repo"};
    GitRepo other_{home_.root() / "other"};
    RunningProgram app_{home_};
    std::unique_ptr<db::Connection> db_;
    int markers_ = 0;
};

TEST_F(ProjectActivationE2eTest, ThePageHearsWhatWasReconciledAndWhichHooksWentStale) {
    const Events events = activate_with_events("P");
    const std::string stale = nlohmann::json::array({nlohmann::ordered_json{
        {"agent_id", "claude-code"},
        {"config_file", (repo_.dir() / ".claude" / "settings.json").string()},
        {"stale_command", "/nonexistent/node -e 1"}}}).dump();
    const Events expected = {{"changes-reconciled", R"({"source":"Seed","batch_id":null,"counts":{"total":0}})"},
                             {"hook-stale-paths", stale}};
    EXPECT_EQ(events, expected);
    EXPECT_EQ(logged("watcher manager started"), 1u);
    EXPECT_EQ(active_project(), "\"P\"");

    // The watcher records the developer's files, not those of the agent's worktree inside the root
    // (its watches are in place once "watcher manager started" is logged).
    repo_.write(".wt/feat/agent.txt", "agent");
    repo_.write("src/after.c", "int after;");
    ASSERT_TRUE(poll_until([&] { return changes_at("src/after.c") > 0; })) << app_.stderr_text();
    ASSERT_NO_FATAL_FAILURE(wait_past_earlier_batches());
    EXPECT_EQ(changes_at(".wt/feat/agent.txt"), 0u);

    // The local API's activation, with the page's capability, runs the same road without telling the page.
    auto stream = open_events();
    auto routed = testing::activate_as_page(app_, "P");
    ASSERT_TRUE(routed);
    EXPECT_EQ(routed->status, 200) << routed->body;
    EXPECT_EQ(drain(*stream), Events{});
    EXPECT_EQ(logged("watcher manager started"), 2u);
}

// Every installed hook reads the local token, so a switch it could make would stop the recorder of
// the project its agent works in. Without the page's capability the switch is refused with the
// remedy, the watchers keep recording, and the window and the capability still switch.
TEST_F(ProjectActivationE2eTest, OnlyTheDevelopersWindowSwitchesTheActiveProject) {
    activate_with_events("P");
    struct Case {
        const char* label;
        std::map<std::string, std::string> headers;
    };
    const Case cases[] = {
        {"the local token alone", {{"X-Kestrune-Local-Token", app_.api_token()}}},
        {"the local token naming the user", {{"X-Kestrune-Local-Token", app_.api_token()}, {"X-Kestrune-Actor", "user"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto refused = app_.request("POST", "/api/v1/internal/active-project/Q", c.headers, "");
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 403);
        EXPECT_EQ(refused->body, testing::capability_refusal_body());
        EXPECT_EQ(active_project(), "\"P\"");
    }
    EXPECT_EQ(logged("stopping watcher"), 0u);

    // The agent's short-lived file is still seen while it exists.
    repo_.write("src/key.txt", "key");
    ASSERT_TRUE(poll_until([&] { return changes_at("src/key.txt") > 0; })) << app_.stderr_text();

    auto switched = testing::activate_as_page(app_, "Q");
    ASSERT_TRUE(switched);
    EXPECT_EQ(switched->status, 200) << switched->body;
    EXPECT_EQ(active_project(), "\"Q\"");
    activate_with_events("P");
    EXPECT_EQ(active_project(), "\"P\"");
}

TEST_F(ProjectActivationE2eTest, ClearingStopsTheWatchersAndTheNextActivationCatchesUp) {
    activate_with_events("P");
    EXPECT_EQ(command("clear_active_project", "{}").body, "null");
    EXPECT_TRUE(poll_until([&] { return logged("stopping watcher") == 1; }, 5s));
    EXPECT_EQ(active_project(), "null");

    repo_.write("a.txt", "one\n");
    repo_.commit_all("second");
    repo_.write("b.txt", "two\n");
    repo_.commit_all("third");
    const Events events = activate_with_events("P");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].first, "changes-reconciled");
    const auto reconciled = nlohmann::json::parse(events[0].second);
    EXPECT_EQ(reconciled["source"], "Git");
    EXPECT_EQ(reconciled["counts"]["total"], 2) << events[0].second;
    EXPECT_EQ(reconciled["batch_id"].get<std::string>().size(), 32u);

    // A new worktree inside the root reaches the running watchers' ignore list at the next git poll.
    repo_.git("worktree add -q -b two .wt/two");
    ASSERT_TRUE(poll_until([&] {
        for (const auto& record : home_.log_records_with_message("ignore list republished for a changed worktree set")) {
            if (record["fields"].value("published", false)) return true;
        }
        return false;
    }, 20s));
    repo_.write(".wt/two/agent.txt", "agent");
    repo_.write("src/later.c", "int later;");
    ASSERT_TRUE(poll_until([&] { return changes_at("src/later.c") > 0; }));
    ASSERT_NO_FATAL_FAILURE(wait_past_earlier_batches());
    EXPECT_EQ(changes_at(".wt/two/agent.txt"), 0u);

    // A second clear finds nothing running and still answers null.
    EXPECT_EQ(command("clear_active_project", "{}").body, "null");
    EXPECT_EQ(command("clear_active_project", "{}").body, "null");
}

TEST_F(ProjectActivationE2eTest, TheLaterOfTwoOverlappingActivationsKeepsItsWatchers) {
    // Both projects have a long history to catch up on, so the two activations overlap whichever
    // of them takes its generation first; the one overtaken must leave the other's watchers alone.
    other_.write("o.txt", "o");
    other_.commit_all("first");
    activate_with_events("P");
    activate_with_events("Q");
    EXPECT_EQ(command("clear_active_project", "{}").body, "null");
    repo_.append_commits(1000);
    other_.append_commits(1000);
    std::promise<pid_t> first_caller;
    std::thread first([&] {
        first_caller.set_value(testing::kernel_thread_id());
        EXPECT_EQ(command("set_active_project", R"({"projectId":"P"})").status, 200);
    });
    // The second asks once the first waits for its answer, so the two activations overlap.
    ASSERT_TRUE(testing::eventually_blocked(first_caller.get_future().get()));
    EXPECT_EQ(command("set_active_project", R"({"projectId":"Q"})").status, 200);
    first.join();

    // The overtaken activation steps aside either before or at its watcher start; on a busy machine
    // the two may not overlap at all, and then the later one simply wins. The log is written in
    // batches, so its last lines may land a moment after both answers.
    std::vector<nlohmann::json> superseded;
    std::vector<nlohmann::json> started;
    const auto read_outcome = [&] {
        superseded = home_.log_records_with_message(
            "activation superseded before the watcher start; the latest activation starts the watchers");
        const auto at_start =
            home_.log_records_with_message("activation superseded at the watcher start; the latest activation's watchers stay");
        superseded.insert(superseded.end(), at_start.begin(), at_start.end());
        started = home_.log_records_with_message("watcher manager started");
        return (!superseded.empty() && started.size() >= 3) || started.size() >= 4;
    };
    EXPECT_TRUE(poll_until(read_outcome, 5s));
    ASSERT_LE(superseded.size(), 1u);
    ASSERT_GE(started.size(), 3u);  // P's and Q's first activations, then at least the winner's
    const std::string winner = started.back()["fields"]["project_id"];
    EXPECT_EQ(active_project(), "\"" + winner + "\"");
    if (!superseded.empty()) {
        EXPECT_NE(superseded[0]["fields"]["project_id"], winner);
        EXPECT_EQ(started.size(), 3u);
    } else {
        EXPECT_EQ(started.size(), 4u);
    }
}

TEST_F(ProjectActivationE2eTest, MovingTheActiveProjectsFolderMovesItsWatchersAfterTheAnswer) {
    // A folder no other project has (Q's is refused: one folder is one project's).
    GitRepo elsewhere{home_.root() / "elsewhere"};
    elsewhere.write("o.txt", "o");
    elsewhere.commit_all("first");
    activate_with_events("P");
    const std::string capability = testing::fetch_ui_capability(app_);
    ASSERT_FALSE(capability.empty());
    const auto page = testing::page_request_headers(app_, {.capability = capability, .json_body = true});
    auto moved = app_.request("PUT", "/api/v1/internal/project/P/local-path", page,
                              nlohmann::json{{"local_path", elsewhere.dir().string()}}.dump());
    ASSERT_TRUE(moved);
    ASSERT_EQ(moved->status, 200) << moved->body;
    EXPECT_EQ(nlohmann::json::parse(moved->body)["path"], fs::canonical(elsewhere.dir()).string());

    // The activation runs again in the background and starts the watchers on the new folder.
    ASSERT_TRUE(poll_until([&] { return logged("watcher manager started") == 2; }, 10s)) << app_.stderr_text();
    EXPECT_EQ(active_project(), "\"P\"");
    elsewhere.write("src/moved.c", "int moved;");
    EXPECT_TRUE(poll_until([&] { return changes_at("src/moved.c") > 0; })) << app_.stderr_text();
    EXPECT_EQ(logged("failed to restart watcher after local-path change"), 0u);
}

TEST_F(ProjectActivationE2eTest, LinkingAFolderChecksItAndStoresItsCanonicalForm) {
    fs::create_directories(home_.root() / "linked" / "inner");
    std::ofstream(home_.root() / "plain.txt") << "x";
    struct Case {
        std::string path, expected;
    };
    const Case refused[] = {
        {(home_.root() / "missing").string(), "Invalid project path: No such file or directory"},
        {(home_.root() / "plain.txt").string(), "Invalid project path: not a directory"},
        {"/", "refusing / as a project folder: it is the root or the home folder"},
        {home_.home().string(), "refusing " + fs::canonical(home_.home()).string() +
                                    " as a project folder: it is the root or the home folder"},
    };
    for (const auto& c : refused) {
        const auto answer = command("set_project_path", nlohmann::json{{"projectId", "Q"}, {"path", c.path}}.dump());
        EXPECT_EQ(answer.status, 400) << c.path;
        EXPECT_EQ(answer.body, c.expected);
    }
    const auto unknown = command("set_project_path",
                                 nlohmann::json{{"projectId", "nope"}, {"path", (home_.root() / "linked").string()}}.dump());
    EXPECT_EQ(unknown.body, "project not found: nope");

    const auto linked = command("set_project_path",
                                nlohmann::json{{"projectId", "Q"}, {"path", (home_.root() / "linked" / "inner" / "..").string()}}.dump());
    EXPECT_EQ(linked.status, 200) << linked.body;
    EXPECT_EQ(linked.body, "null");
    auto statement = db_->prepare("SELECT path FROM repo_connection WHERE project_id = 'Q'");
    ASSERT_TRUE(statement);
    auto row = statement->step();
    ASSERT_TRUE(row && *row);
    EXPECT_EQ(statement->column_text(0), fs::canonical(home_.root() / "linked").string());
}

}  // namespace
}  // namespace kestrune
