// The MCP server's supervision in the running program, with the stand-in server (KESTRUNE_SIDECAR_
// BINARY, tests/stubs) told what to do through its own variables, which it inherits: the page's
// status events, the restarts and their limit, the port re-pick that re-points the agents, the stop
// command and the exit.
//
// The page's event stream carries only what is sent while it is open (as in the desktop window,
// whose page asks `get_health_status` once it is up), so the boot's own Starting report cannot be
// awaited here: the start is seen through `get_health_status` while the stand-in is not yet healthy
// and through the Running event that follows.
#include <gtest/gtest.h>

#include <csignal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "e2e/agents_fixture.hpp"
#include "platform/child_process.hpp"
#include "support/held_port.hpp"
#include "support/running_program.hpp"
#include "util/time.hpp"

namespace kestrune::e2e {
namespace {

using namespace kestrune::testing;
using nlohmann::json;

// The page's event stream, read as it arrives.
class EventStream {
public:
    explicit EventStream(const RunningProgram& app) : client_(app.request_events(1)) {
        status_ = client_->read_status_head().value_or(0);
    }
    int status() const { return status_; }

    // The next `sidecar-status-changed` payload matching `match`, skipping others; none after the timeout.
    std::optional<json> next_status(const std::function<bool(const json&)>& match,
                                    std::chrono::milliseconds timeout = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            while (auto payload = take()) {
                seen_.push_back(*payload);
                if (match(*payload)) return payload;
            }
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            if (auto chunk = client_->read_chunk()) text_ += *chunk;
        }
    }
    std::optional<json> next_status(const std::string& status, std::chrono::milliseconds timeout = 20s) {
        return next_status([&](const json& p) { return p["status"] == status; }, timeout);
    }
    // Every status payload read so far.
    const std::vector<json>& seen() const { return seen_; }

private:
    std::optional<json> take() {
        for (;;) {
            const auto end = text_.find("\n\n");
            if (end == std::string::npos) return std::nullopt;
            const std::string block = text_.substr(0, end);
            text_.erase(0, end + 2);
            if (block.find("event: sidecar-status-changed\n") == std::string::npos) continue;
            const auto data = block.find("data: ");
            if (data != std::string::npos) return json::parse(block.substr(data + 6));
        }
    }

    std::unique_ptr<BlockingHttpClient> client_;
    int status_ = 0;
    std::string text_;
    std::vector<json> seen_;
};

json status_payload(const char* status, json message, int count, bool will_restart) {
    return json{{"status", status}, {"message", message}, {"restart_count", count}, {"will_restart", will_restart}};
}

std::string sidecar_status(const RunningProgram& app) {
    auto answer = app.ipc("get_health_status");
    if (!answer || answer->status != 200) return "no answer";
    return json::parse(answer->body)["sidecar_status"].get<std::string>();
}

// The pids of the stand-in's starts, in log order: the first start, then every restart.
std::vector<int> started_pids(const ProgramHome& home) {
    std::vector<int> pids;
    for (const auto& record : home.log_records()) {
        if (!record.contains("fields")) continue;
        const std::string message = record["fields"].value("message", "");
        if (message == "sidecar process started" || message == "sidecar restarted") pids.push_back(record["fields"].value("pid", 0));
    }
    return pids;
}

// Waits for the `count`-th start of the stand-in and for it to be past its own start; its pid.
int wait_started(const ProgramHome& home, const fs::path& record_dir, std::size_t count) {
    int pid = 0;
    poll_until([&] {
        const auto pids = started_pids(home);
        if (pids.size() < count) return false;
        pid = pids[count - 1];
        return fs::exists(record_dir / (std::to_string(pid) + ".env"));
    });
    return pid;
}

std::map<std::string, std::string> recorded_env(const fs::path& record_dir, int pid) {
    std::map<std::string, std::string> env;
    std::ifstream in(record_dir / (std::to_string(pid) + ".env"));
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return env;
}

std::optional<std::chrono::system_clock::time_point> logged_at(const ProgramHome& home, const std::string& message) {
    const auto records = home.log_records_with_message(message);
    if (records.empty()) return std::nullopt;
    return util::time::parse_rfc3339(records.front().value("timestamp", ""));
}

class SidecarE2eTest : public ::testing::Test {
protected:
    // The tests count the server's starts and ends: none may be a move off a port another program took.
    SidecarE2eTest() { home_.hold_mcp_port(); }

    // The program with the stand-in told `settings`; its starts record their environment.
    std::unique_ptr<RunningProgram> start(std::map<std::string, std::string> settings = {}) {
        fs::create_directories(record_dir());
        settings["KESTRUNE_STUB_RECORD_DIR"] = record_dir().string();
        auto app = std::make_unique<RunningProgram>(home_, ProgramOptions::with_env(settings));
        EXPECT_TRUE(app->wait_booted()) << app->stderr_text();
        return app;
    }
    fs::path record_dir() const { return home_.root() / "sidecar-starts"; }

    ProgramHome home_;
};

TEST_F(SidecarE2eTest, TheServerStartsWithItsEnvironmentAndRunsOnceHealthy) {
    auto app = start({{"KESTRUNE_STUB_LISTEN_AFTER_MS", "3000"}});
    EventStream events(*app);
    ASSERT_EQ(events.status(), 200);
    EXPECT_EQ(sidecar_status(*app), "starting") << "healthy before its health route opened";
    const auto running = events.next_status("running");
    ASSERT_TRUE(running.has_value());
    EXPECT_EQ(*running, status_payload("running", nullptr, 0, false));
    EXPECT_EQ(sidecar_status(*app), "running");

    // The log writer runs on its own thread: the record may land just after the event.
    ASSERT_TRUE(poll_until([&] { return !home_.log_records_with_message("sidecar health check passed").empty(); }));
    const auto passed = home_.log_records_with_message("sidecar health check passed");
    ASSERT_EQ(passed.size(), 1u);
    EXPECT_EQ(passed[0]["target"], "kestrune::sidecar");
    EXPECT_GE(passed[0]["fields"].value("attempt", 0), 2) << "probes start 250 ms after the launch";
    ASSERT_EQ(home_.log_records_with_message("spawning sidecar").size(), 1u);

    const int pid = wait_started(home_, record_dir(), 1);
    const auto env = recorded_env(record_dir(), pid);
    EXPECT_EQ(env.at("KESTRUNE_MCP_HTTP_PORT"), read_text(home_.user_dir() / "mcp-http-port"));
    EXPECT_NE(env.at("KESTRUNE_SIDECAR_HEALTH_PORT"), "0");
    EXPECT_EQ(env.at("KESTRUNE_PARENT_PID"), std::to_string(app->pid()));
    EXPECT_EQ(env.at("KESTRUNE_DIE_WITH_PARENT"), "1");
}

// The server's structured error records become the program's own (the log bridge).
TEST_F(SidecarE2eTest, AToolErrorOnStandardErrorBecomesAWarning) {
    auto app = start({{"KESTRUNE_STUB_STDERR",
                       R"({"level":"error","message":"tool error","tool_name":"get_task","error_code":"not_found"})"}});
    ASSERT_TRUE(poll_until([&] { return !home_.log_records_with_message("tool error get_task not_found").empty(); }));
    const auto warned = home_.log_records_with_message("tool error get_task not_found");
    EXPECT_EQ(warned[0]["level"], "WARN");
    EXPECT_EQ(warned[0]["target"], "kestrune::sidecar");
}

TEST_F(SidecarE2eTest, AKilledServerIsRestartedAfterTwoSeconds) {
    auto app = start();
    ASSERT_TRUE(poll_until([&] { return sidecar_status(*app) == "running"; }));
    const int first = wait_started(home_, record_dir(), 1);
    EventStream events(*app);
    const auto killed_at = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(first, SIGKILL), 0);

    const auto restarting = events.next_status("starting");
    ASSERT_TRUE(restarting.has_value());
    EXPECT_EQ(*restarting, status_payload("starting", nullptr, 1, true));
    const int second = wait_started(home_, record_dir(), 2);
    EXPECT_NE(second, first);
    EXPECT_GE(std::chrono::steady_clock::now() - killed_at, 2s) << "restarted before the backoff";
    const auto running = events.next_status("running");
    ASSERT_TRUE(running.has_value());
    EXPECT_EQ(*running, status_payload("running", nullptr, 0, false));

    const auto abnormal = home_.log_records_with_message("sidecar terminated abnormally");
    ASSERT_EQ(abnormal.size(), 1u);
    EXPECT_EQ(abnormal[0]["fields"]["signal"], "Some(9)");
    EXPECT_EQ(abnormal[0]["fields"]["code"], "None");
}

// A server that never answers its health route never earns its restarts back: the fourth crash
// within a minute is the end.
TEST_F(SidecarE2eTest, TheFourthCrashWithinAMinuteIsTheRestartLimit) {
    auto app = start({{"KESTRUNE_STUB_HEALTH", "none"}});
    EventStream events(*app);
    for (int crash = 1; crash <= 4; ++crash) {
        SCOPED_TRACE(crash);
        const int pid = wait_started(home_, record_dir(), static_cast<std::size_t>(crash));
        ASSERT_GT(pid, 0);
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        if (crash < 4) {
            const auto restarting = events.next_status([](const json& p) { return p["will_restart"] == true; });
            ASSERT_TRUE(restarting.has_value());
            EXPECT_EQ(*restarting, status_payload("starting", nullptr, crash, true));
        }
    }
    const auto failed = events.next_status("failed");
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(*failed, status_payload("failed", "Restart limit exceeded", 3, false));
    EXPECT_EQ(sidecar_status(*app), "failed");
    // The monitor sends "failed" for the limit as its last act: it ends there, and only it restarts.
    EXPECT_EQ(started_pids(home_).size(), 4u) << "restarted past the limit";
}

// Between a crash and the restart the health port stays the program's: let go during the backoff,
// it could be handed to another program, whose answers would pass for the server's health.
TEST_F(SidecarE2eTest, TheHealthPortStaysHeldThroughARestart) {
    auto app = start({{"KESTRUNE_STUB_HEALTH", "none"}});
    EventStream events(*app);
    const int first = wait_started(home_, record_dir(), 1);
    ASSERT_GT(first, 0);
    const std::string port_text = recorded_env(record_dir(), first).at("KESTRUNE_SIDECAR_HEALTH_PORT");
    const auto port = static_cast<std::uint16_t>(std::stoi(port_text));
    EXPECT_FALSE(testing::HeldPort::free_for_another_program(port)) << "the server does not listen yet";
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    ASSERT_TRUE(events.next_status([](const json& p) { return p["will_restart"] == true; }).has_value());
    EXPECT_FALSE(testing::HeldPort::free_for_another_program(port)) << "let go during the backoff";
    const int second = wait_started(home_, record_dir(), 2);
    ASSERT_GT(second, 0);
    EXPECT_EQ(recorded_env(record_dir(), second).at("KESTRUNE_SIDECAR_HEALTH_PORT"), port_text);
}

TEST_F(SidecarE2eTest, AStoppedServerStaysStopped) {
    auto app = start();
    ASSERT_TRUE(poll_until([&] { return sidecar_status(*app) == "running"; }));
    const int first = wait_started(home_, record_dir(), 1);
    EventStream events(*app);
    auto stopped = app->ipc("stop_sidecar");
    ASSERT_TRUE(stopped.has_value());
    EXPECT_EQ(stopped->status, 200);
    EXPECT_EQ(stopped->body, "null");
    const auto payload = events.next_status("stopped");
    ASSERT_TRUE(payload.has_value());
    EXPECT_EQ(*payload, status_payload("stopped", nullptr, 0, false));
    EXPECT_EQ(sidecar_status(*app), "stopped");
    EXPECT_TRUE(poll_until([&] { return platform::process_gone(first); }));
    // The monitor of the stopped server says when it ends without restarting it.
    EXPECT_TRUE(poll_until([&] {
        return !home_.log_records_with_message("sidecar monitor superseded by stop/restart; exiting without restart").empty();
    })) << app->stderr_text();
    EXPECT_EQ(started_pids(home_).size(), 1u) << "a stopped server was restarted";
}

TEST_F(SidecarE2eTest, TheExitTeardownStopsARunningServer) {
    auto app = start();
    ASSERT_TRUE(poll_until([&] { return sidecar_status(*app) == "running"; }));
    const int pid = wait_started(home_, record_dir(), 1);
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(app->stop(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 6s);
    EXPECT_TRUE(poll_until([&] { return platform::process_gone(pid); }, 2s)) << "the server outlived the program";
    EXPECT_TRUE(home_.log_records_with_message("failed to stop sidecar at app exit").empty());
    EXPECT_TRUE(home_.log_records_with_message("sidecar PID still present after stop timeout; proceeding (watchdog will reap)").empty());
}

TEST_F(SidecarE2eTest, AStopDuringTheBackoffEndsTheRestartAtOnce) {
    auto app = start();
    ASSERT_TRUE(poll_until([&] { return sidecar_status(*app) == "running"; }));
    const int first = wait_started(home_, record_dir(), 1);
    EventStream events(*app);
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    ASSERT_TRUE(events.next_status([](const json& p) { return p["will_restart"] == true; }).has_value());

    ASSERT_EQ(app->ipc("stop_sidecar")->status, 200);
    ASSERT_TRUE(poll_until([&] {
        return logged_at(home_, "sidecar restart cancelled by stop/restart during backoff").has_value();
    }));
    // Measured from the backoff's own start in the log, not from the request: a loaded machine may be
    // slow to carry the request, but only a monitor that slept its whole two seconds ends after them.
    const auto backoff_began = logged_at(home_, "auto-restarting sidecar");
    ASSERT_TRUE(backoff_began.has_value());
    const auto cancelled = *logged_at(home_, "sidecar restart cancelled by stop/restart during backoff");
    EXPECT_LT(cancelled - *backoff_began, 2s) << "the monitor waited out its backoff";
    const auto stopped = events.next_status("stopped");
    ASSERT_TRUE(stopped.has_value());
    EXPECT_EQ(*stopped, status_payload("stopped", nullptr, 1, false));
    // The cancelled backoff above is the monitor's end: it logs it only when it gives the restart up.
    EXPECT_EQ(started_pids(home_).size(), 1u);
}

// A port taken by someone else: the server says so (exit 48), the program picks another port,
// points the agents' MCP entries at it and starts the server there.
class SidecarPortE2eTest : public AgentsE2eTest {};

TEST_F(SidecarPortE2eTest, APortInUseIsRepickedAndTheAgentsFollowIt) {
    const fs::path record_dir = home_.root() / "sidecar-starts";
    fs::create_directories(record_dir);
    init_repository(repo(), {"README.md"});
    RunningProgram app(home_, ProgramOptions::with_env({{"KESTRUNE_STUB_RECORD_DIR", record_dir.string()}}));
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    seed_project();
    ASSERT_EQ(call(app, "POST", "/agents/claude-code/install", R"({"project_id":"P"})").status, 200);
    const std::uint16_t old_port = saved_mcp_port();
    const auto url_in_mcp_json = [&] { return json::parse(read_text(mcp_json()))["mcpServers"]["kestrune"]["url"]; };
    ASSERT_EQ(url_in_mcp_json(), "http://127.0.0.1:" + std::to_string(old_port) + "/mcp");

    ASSERT_TRUE(poll_until([&] { return sidecar_status(app) == "running"; }));
    const int first = wait_started(home_, record_dir, 1);
    // Someone else takes the port the moment the server lets it go (beside the home's hold, as the
    // server itself would).
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    const int taker = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int reuse = 1;
    ::setsockopt(taker, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(old_port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_TRUE(poll_until([&] {
        return ::bind(taker, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(taker, 1) == 0;
    }, 2s));

    // The restart after the backoff finds it taken; the program moves on to a new port.
    const int moved = wait_started(home_, record_dir, 3);
    ::close(taker);
    const auto repicked = home_.log_records_with_message("sidecar reported port in use; re-picking port and re-syncing configs");
    ASSERT_EQ(repicked.size(), 1u);
    EXPECT_EQ(repicked[0]["level"], "WARN");
    EXPECT_EQ(repicked[0]["fields"]["old_port"], old_port);
    const std::uint16_t new_port = repicked[0]["fields"]["new_port"];
    EXPECT_NE(new_port, old_port);
    EXPECT_EQ(saved_mcp_port(), new_port);
    EXPECT_EQ(url_in_mcp_json(), "http://127.0.0.1:" + std::to_string(new_port) + "/mcp");
    EXPECT_EQ(recorded_env(record_dir, moved).at("KESTRUNE_MCP_HTTP_PORT"), std::to_string(new_port));
    const auto resynced = home_.log_records_with_message("re-synced agent configs after port change");
    ASSERT_EQ(resynced.size(), 1u);
    EXPECT_EQ(resynced[0]["fields"]["new_port"], new_port);
    EXPECT_GE(resynced[0]["fields"].value("resynced", 0), 1);
    EXPECT_TRUE(poll_until([&] { return sidecar_status(app) == "running"; }));
}

}  // namespace
}  // namespace kestrune::e2e
