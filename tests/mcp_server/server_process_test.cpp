// The server binary as its supervisor meets it: the exit code of a port already in use, the health
// endpoint, ending with its parent, MCP over standard input and output, and a standard error that
// holds only JSON records the log bridge can read.
#include <sys/prctl.h>

#include <thread>

#include "mcp_server/mcp_fixture.hpp"
#include "mcp_server/server_process.hpp"
#include "support/eventually.hpp"
#include "support/held_port.hpp"
#include "util/json/reader.hpp"

namespace kestrune::mcp_server::testing {
namespace {

// Every line of the server's standard error is one JSON object with the four members the
// supervisor's log bridge needs, none of them given twice.
void expect_bridge_records(const std::string& text) {
    std::size_t lines = 0;
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string line(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        ++lines;
        auto record = util::json::parse(line);
        ASSERT_TRUE(record.has_value()) << line;
        for (const char* key : {"level", "message", "target", "ts"}) EXPECT_TRUE((*record)[key].is_string()) << line;
    }
    EXPECT_GT(lines, 0u);
}

std::map<std::string, std::string> base_env(const kestrune::testing::TempFolder& folder) {
    return {{"HOME", folder.path().string()},
            {"KESTRUNE_MANIFEST_PATH", (folder / "manifest.json").string()},
            {"KESTRUNE_SIDECAR_HEALTH_PORT", "0"},
            {"KESTRUNE_PROJECT_TOKEN", ""}};
}

TEST(ServerProcess, ExitsWith48WhenItsPortIsInUse) {
    kestrune::testing::TempFolder folder("mcp-process");
    auto holder = net::HttpServer::start([](net::HttpRequest) -> net::HeadResult { return net::HttpResponse{}; });
    ASSERT_TRUE(holder.has_value());
    auto env = base_env(folder);
    env["KESTRUNE_MCP_HTTP_PORT"] = std::to_string((*holder)->port());
    ServerProcess server(folder, env);
    EXPECT_EQ(server.wait_exit(), 48);
    expect_bridge_records(server.stderr_text());
    EXPECT_NE(server.stderr_text().find(R"("message":"MCP port already in use")"), std::string::npos);
}

TEST(ServerProcess, AnswersHealthOnceListeningAndEndsWhenItsParentIsGone) {
    kestrune::testing::TempFolder folder("mcp-process");
    // A stand-in parent: a process of its own that the test ends.
    const pid_t parent = ::fork();
    if (parent == 0) {
        ::pause();
        ::_exit(0);
    }
    const std::uint16_t mcp_port = kestrune::testing::released_port();
    const std::uint16_t health_port = kestrune::testing::released_port();
    auto env = base_env(folder);
    env["KESTRUNE_MCP_HTTP_PORT"] = std::to_string(mcp_port);
    env["KESTRUNE_SIDECAR_HEALTH_PORT"] = std::to_string(health_port);
    env["KESTRUNE_DIE_WITH_PARENT"] = "1";
    env["KESTRUNE_PARENT_PID"] = std::to_string(parent);
    env["KESTRUNE_PARENT_START_HINT"] = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch()).count());
    env["KESTRUNE_MCP_PARENT_POLL_MS"] = "20";
    ServerProcess server(folder, env);

    net::HttpClientRequest probe;
    probe.url = fmt::format("http://127.0.0.1:{}/health", health_port);
    probe.timeout = std::chrono::milliseconds(500);
    EXPECT_TRUE(kestrune::testing::eventually([&] {
        auto answer = net::http_request(probe);
        return answer && answer->status == 200;
    }));
    // /mcp is bound by then: a request without a bearer is refused by the server itself.
    probe.url = fmt::format("http://127.0.0.1:{}/mcp", mcp_port);
    probe.method = "POST";
    auto refused = net::http_request(probe);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->status, 401);
    EXPECT_FALSE(server.wait_exit(std::chrono::milliseconds(100)).has_value()) << "runs while its parent does";

    ::kill(parent, SIGKILL);
    ::waitpid(parent, nullptr, 0);
    EXPECT_EQ(server.wait_exit(), 0);
    expect_bridge_records(server.stderr_text());
    EXPECT_NE(server.stderr_text().find("parent process gone"), std::string::npos);
}

// The supervisor launches the server from a short-lived thread of the program (a restart comes from
// the monitor of the child before it). The server must outlive that thread and end only with the
// program itself.
TEST(ServerProcess, OutlivesTheThreadThatLaunchedItAndEndsWithItsProgram) {
    kestrune::testing::TempFolder folder("mcp-process");
    // The orphaned server becomes this process's child, so that its exit code can be collected.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const std::uint16_t health_port = kestrune::testing::released_port();
    auto env = base_env(folder);
    env["KESTRUNE_MCP_HTTP_PORT"] = std::to_string(kestrune::testing::released_port());
    env["KESTRUNE_SIDECAR_HEALTH_PORT"] = std::to_string(health_port);
    env["KESTRUNE_DIE_WITH_PARENT"] = "1";
    env["KESTRUNE_MCP_PARENT_POLL_MS"] = "100";
    int server_pid[2];
    int go[2];
    ASSERT_EQ(::pipe(server_pid), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t launcher = ::fork();
    if (launcher == 0) {
        ::close(go[1]);
        env["KESTRUNE_PARENT_PID"] = std::to_string(::getpid());
        std::vector<std::string> env_store;
        for (const auto& [name, value] : env) env_store.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (auto& entry : env_store) envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::string binary = KESTRUNE_MCP_SERVER_BINARY;
        char* argv[] = {binary.data(), nullptr};
        std::thread launching([&] {
            const pid_t server = ::fork();
            if (server == 0) {
                const int null = ::open("/dev/null", O_RDWR);
                ::dup2(null, 0);
                ::dup2(null, 1);
                ::dup2(null, 2);
                ::close_range(3, ~0U, 0);
                ::execve(argv[0], argv, envp.data());
                ::_exit(127);
            }
            (void)!::write(server_pid[1], &server, sizeof server);
        });
        launching.join();
        char byte;
        (void)!::read(go[0], &byte, 1);  // until the test closes its end
        ::_exit(0);
    }
    ::close(go[0]);
    pid_t server = 0;
    ASSERT_EQ(::read(server_pid[0], &server, sizeof server), static_cast<ssize_t>(sizeof server));
    net::HttpClientRequest probe;
    probe.url = fmt::format("http://127.0.0.1:{}/health", health_port);
    probe.timeout = std::chrono::milliseconds(500);
    const auto healthy = [&] {
        auto answer = net::http_request(probe);
        return answer && answer->status == 200;
    };
    EXPECT_TRUE(kestrune::testing::eventually(healthy));
    // Several of its parent polls later, with the launching thread long gone, it still serves.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(::kill(server, 0), 0);
    EXPECT_TRUE(healthy());

    ::close(go[1]);
    ASSERT_EQ(::waitpid(launcher, nullptr, 0), launcher);
    int status = -1;
    EXPECT_TRUE(kestrune::testing::eventually([&] { return ::waitpid(server, &status, WNOHANG) == server; }));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ::close(server_pid[0]);
    ::close(server_pid[1]);
}

TEST(ServerProcess, ServesMcpOverStandardInputAndOutputWithoutAPort) {
    kestrune::testing::TempFolder folder("mcp-process");
    FakeApi api;
    write_manifest(folder / "manifest.json", api.port(), {{"P", kTokenP}});
    api.answer_json("GET /project/active-ticket", 200, R"({"task":{"id":"t-7"}})");
    auto env = base_env(folder);
    env["KESTRUNE_PROJECT_TOKEN"] = kTokenP;
    ServerProcess server(folder, env);
    server.write_stdin(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","clientInfo":{"name":"c","version":"1"}}})"
                       "\n"
                       R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                       "\n"
                       R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"kestrune_get_active_ticket"}})"
                       "\n");
    const auto initialized = server.read_line();
    ASSERT_TRUE(initialized.has_value());
    EXPECT_EQ(json::parse(*initialized)["result"]["protocolVersion"], "2025-06-18");
    const auto called = server.read_line();
    ASSERT_TRUE(called.has_value());
    const json text = json::parse(json::parse(*called)["result"]["content"][0]["text"].get<std::string>());
    EXPECT_EQ(text["ticket_line"], "Kestrune-Ticket: t-7");
    EXPECT_EQ(*api.requests().front().headers.find("X-Kestrune-Project-Token"), kTokenP);
    server.close_stdin();
    EXPECT_EQ(server.wait_exit(), 0);
    expect_bridge_records(server.stderr_text());
}

}  // namespace
}  // namespace kestrune::mcp_server::testing
