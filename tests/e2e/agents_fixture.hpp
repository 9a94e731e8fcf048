// The running program as the agents tab and the agents' hook commands use it, against a temporary
// git repository: project P linked to it, requests with the local token and the page's capability.
#pragma once

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "support/program_seed.hpp"
#include "support/running_program.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::e2e {

using namespace kestrune::testing;
using nlohmann::json;

constexpr const char* kProjectToken = "mcp-token-of-P";

// An empty repository made by `git init` once per test process: the roads-out table lays out
// hundreds of folders an agent, and a copy of git's own is the same repository without a shell and
// a git process for each.
inline const fs::path& empty_repository() {
    static const TempFolder made("git-init");
    static const fs::path repository = [] {
        const fs::path path = made / "repository";
        if (std::system(("git init -q '" + path.string() + "'").c_str()) != 0) return fs::path{};
        return path;
    }();
    return repository;
}

// A git repository at `folder` whose index holds `tracked` (created with "{}" when missing), made by
// git itself as a developer would.
inline void init_repository(const fs::path& folder, const std::vector<std::string>& tracked) {
    fs::create_directories(folder);
    const fs::path& empty = empty_repository();
    ASSERT_FALSE(empty.empty()) << "git init failed";
    std::error_code copied;
    fs::copy(empty / ".git", folder / ".git", fs::copy_options::recursive, copied);
    ASSERT_FALSE(copied) << copied.message();
    for (const auto& file : tracked) {
        if (!fs::exists(folder / file)) std::ofstream(folder / file) << "{}\n";
        ASSERT_EQ(std::system(("git -C '" + folder.string() + "' add '" + file + "'").c_str()), 0);
    }
}

class AgentsE2eTest : public ::testing::Test {
protected:
    // The agents' files name the MCP port: a move off a port another program took would rewrite them.
    AgentsE2eTest() : AgentsE2eTest(HomeFolder::OnDisk) {}
    explicit AgentsE2eTest(HomeFolder folder) : home_(HomeDatabase::Migrated, folder) { home_.hold_mcp_port(); }

    // Runs SQL on the program's main database (a test's stand-in for what no route does yet).
    void sql(const std::string& batch) {
        auto conn = db::Connection::open(main_db());
        ASSERT_TRUE(conn.has_value()) << conn.error().to_string();
        auto done = conn->execute_batch(batch);
        ASSERT_TRUE(done.has_value()) << done.error().to_string();
    }

    fs::path repo() const { return home_.root() / "repo"; }
    fs::path mcp_json() const { return repo() / ".mcp.json"; }
    fs::path main_db() const { return home_.home() / ".local" / "share" / "dev.kestrune.desktop" / ".kestrune" / "kestrune.db"; }

    // Project P, linked to the repository, in the database of a program that has booted once.
    void seed_project() {
        auto conn = db::Connection::open(main_db());
        ASSERT_TRUE(conn.has_value()) << conn.error().to_string();
        ASSERT_TRUE(conn->execute_batch(std::string("INSERT INTO project (id, name, goal_statement, mcp_token) VALUES "
                                                    "('P', 'Project', 'g', '") +
                                        kProjectToken + "'); INSERT INTO repo_connection (project_id, path) VALUES "
                                                        "('P', '" + repo().string() + "');")
                        .has_value());
    }

    // The page's capability is drawn anew at every start.
    std::map<std::string, std::string> headers(const RunningProgram& app) {
        if (ui_capability_.empty() || capability_of_ != &app) {
            ui_capability_ = fetch_ui_capability(app);
            capability_of_ = &app;
        }
        return page_request_headers(app, {.capability = ui_capability_, .json_body = true});
    }
    ClientResponse call(const RunningProgram& app, const std::string& method, const std::string& path,
                        const std::string& body = "") {
        auto answer = app.request(method, "/api/v1/internal" + path, headers(app), body);
        EXPECT_TRUE(answer.has_value()) << path;
        return answer.value_or(ClientResponse{});
    }
    std::uint16_t saved_mcp_port() const { return static_cast<std::uint16_t>(std::stoi(read_text(home_.user_dir() / "mcp-http-port"))); }

    ProgramHome home_;
    std::string ui_capability_;
    const RunningProgram* capability_of_ = nullptr;
};

}  // namespace kestrune::e2e
