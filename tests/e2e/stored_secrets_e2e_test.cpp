// Secrets a project's text holds never reach what the real `kestrune --headless` keeps or answers:
// a README with five kinds of credential, the credentials only the masks know in each of their
// encodings and secrets written as two joined literals, scanned and applied through the import
// routes, leaves none in any file the program writes (databases and their write-ahead logs read as
// raw bytes, exports, logs) nor in an MCP answer; an agent's work intent and a commit message
// holding a secret are stored redacted.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "support/git_repo.hpp"
#include "support/program_seed.hpp"
#include "support/running_program.hpp"
#include "support/joined_literal_secrets.hpp"
#include "support/secret_samples.hpp"

namespace kestrune::e2e {
namespace {

using namespace kestrune::testing;
using nlohmann::json;

// What a commit message and a work intent carry besides the README's samples.
std::vector<SecretSample> agent_text_secrets() {
    const std::string commit_token = std::string("ghp_") + "Pq4Rs5Tu6Vw7Xy8Za9Bc0De1" + "Fg2Hi3Jk4Lm5";
    const std::string intent_token = std::string("xoxp-1357924680-") + "Wd4Fg6Hj8Kl2";
    return {
        {"commit", "Deploy with " + commit_token, "pq4rs5tu6vw7xy8za9bc0de1fg2hi3jk4lm5"},
        {"intent", "Post to the channel with " + intent_token, "wd4fg6hj8kl2"},
    };
}

class StoredSecretsE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string readme = readme_with_secrets();
        for (const SecretSample& sample : mask_class_secrets()) readme += "\n" + sample.line + "\n";
        for (const SecretSample& sample : split_string_secrets()) readme += "\n" + sample.line + "\n";
        for (const SecretSample& sample : joined_literal_samples()) readme += "\n" + sample.line + "\n";
        repo_.write("README.md", readme);
        repo_.write("src/main.c", "int main(void) { return 0; }\n");
        repo_.commit_all("first");
        ASSERT_TRUE(app_.wait_booted()) << app_.stderr_text();
        capability_ = fetch_ui_capability(app_);
        ASSERT_FALSE(capability_.empty());
    }

    ClientResponse page(const std::string& method, const std::string& path, const std::string& body = "") const {
        auto answer = app_.request(method, "/api/v1/internal" + path,
                                   page_request_headers(app_, {.capability = capability_, .json_body = true, .as_user = true}),
                                   body);
        EXPECT_TRUE(answer.has_value()) << method << " " << path;
        return answer.value_or(ClientResponse{});
    }
    ClientResponse mcp(const std::string& method, const std::string& path, const std::string& body = "") const {
        auto answer = app_.request(method, "/api/v1/mcp" + path,
                                   {{"X-Kestrune-Project-Token", mcp_token_}, {"Content-Type", "application/json"}},
                                   body);
        EXPECT_TRUE(answer.has_value()) << method << " " << path;
        return answer.value_or(ClientResponse{});
    }

    // Creates the project, connects the repository, scans it, accepts every item and applies them.
    void import_readme() {
        const auto created = page("POST", "/project", json{{"name", "payments"}, {"goal_statement", "g"}}.dump());
        ASSERT_EQ(created.status, 201) << created.body;
        project_id_ = json::parse(created.body).at("id").get<std::string>();
        for (const auto& project : json::parse(read_text(home_.manifest())).value("projects", json::array())) {
            if (project.value("id", "") == project_id_) mcp_token_ = project.value("token", "");
        }
        ASSERT_FALSE(mcp_token_.empty());

        const auto connected =
            page("POST", "/import/connect", json{{"project_id", project_id_}, {"path", repo_.dir().string()}}.dump());
        ASSERT_LT(connected.status, 300) << connected.body;
        const auto scanned = page("POST", "/import/scan", json{{"project_id", project_id_}}.dump());
        ASSERT_LT(scanned.status, 300) << scanned.body;
        scan_id_ = json::parse(scanned.body).at("scan_id").get<std::string>();

        const auto items = page("GET", "/import/items?scan_id=" + scan_id_);
        ASSERT_EQ(items.status, 200) << items.body;
        answers_.push_back(items.body);
        bool readme_found = false;
        for (const auto& item : json::parse(items.body)) {
            readme_found = readme_found || item.value("source_path", "") == "README.md";
            const auto accepted = page("PUT", "/import/items/" + item.at("id").get<std::string>() + "/status",
                                       R"({"status":"accepted"})");
            ASSERT_LT(accepted.status, 300) << accepted.body;
        }
        ASSERT_TRUE(readme_found) << items.body;
        const auto applied =
            page("POST", "/import/apply", json{{"scan_id", scan_id_}, {"project_id", project_id_}}.dump());
        ASSERT_LT(applied.status, 300) << applied.body;
    }

    // The bodies of the MCP reads that carry the imported text: the node list, each node, the
    // neighbours, search hits and the version events.
    void read_through_mcp() {
        const auto nodes = mcp("GET", "/project/context-nodes");
        ASSERT_EQ(nodes.status, 200) << nodes.body;
        answers_.push_back(nodes.body);
        const json listed = json::parse(nodes.body);
        const json& node_list = listed.is_array() ? listed : listed.value("data", json::array());
        ASSERT_FALSE(node_list.empty()) << nodes.body;
        for (const auto& node : node_list) {
            const std::string id = node.at("id").get<std::string>();
            for (const std::string& path : {"/spec/node/" + id, "/spec/node/" + id + "/neighbors"}) {
                const auto answer = mcp("GET", path);
                EXPECT_EQ(answer.status, 200) << path << " " << answer.body;
                answers_.push_back(answer.body);
            }
        }
        // Words beside the secrets, so that the hits' snippets show what the index kept around them
        // (a secret in the address would be the test's own leak into the request log).
        for (const char* words : {"Deploy", "token", "Bot", "PASSWORD", "RSA", "Payments"}) {
            const auto hits = mcp("GET", std::string("/search?q=") + words);
            EXPECT_EQ(hits.status, 200) << hits.body;
            answers_.push_back(hits.body);
        }
        const auto events = mcp("GET", "/version/events");
        answers_.push_back(events.body);
    }

    // The first column of the first row, as text ("" for none or null).
    std::string stored_text(const std::string& sql, const std::string& value) const {
        auto connection = db::Connection::open(home_.data_dir() / "kestrune.db");
        EXPECT_TRUE(connection) << connection.error().to_string();
        if (!connection) return {};
        auto read = connection->query_value(sql, value);
        EXPECT_TRUE(read) << read.error().to_string();
        if (!read || !*read) return {};
        const auto* text = std::get_if<std::string>(&**read);
        return text ? *text : std::string();
    }

    // Every file under the temporary user and the project folder, read as raw bytes, that holds
    // a sample: "<path>: <kinds>". The README itself and git's own store are the developer's.
    std::vector<std::string> files_holding(const std::vector<SecretSample>& samples) const {
        std::vector<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(home_.root())) {
            if (!entry.is_regular_file()) continue;
            const fs::path& path = entry.path();
            if (path == repo_.dir() / "README.md") continue;
            const auto relative = path.lexically_relative(repo_.dir());
            if (!relative.empty() && *relative.begin() == ".git") continue;
            const auto kinds = secrets_found(read_text(path), samples);
            if (kinds.empty()) continue;
            std::string line = path.string() + ":";
            for (const auto& kind : kinds) line += " " + kind;
            found.push_back(line);
        }
        return found;
    }

    ProgramHome home_;
    GitRepo repo_{home_.root() / "repo"};
    RunningProgram app_{home_};
    std::string capability_;
    std::string project_id_;
    std::string mcp_token_;
    std::string scan_id_;
    std::vector<std::string> answers_;
};

TEST_F(StoredSecretsE2eTest, AnImportedReadmeAndAgentTextsKeepNoSecretAnywhere) {
    const auto readme = readme_secrets();
    const auto agent = agent_text_secrets();
    const auto masked = mask_class_secrets();
    std::vector<SecretSample> every = readme;
    every.insert(every.end(), agent.begin(), agent.end());
    every.insert(every.end(), masked.begin(), masked.end());
    const auto split = split_string_secrets();
    every.insert(every.end(), split.begin(), split.end());
    const auto joined = joined_literal_samples();
    every.insert(every.end(), joined.begin(), joined.end());

    ASSERT_NO_FATAL_FAILURE(import_readme());

    // The README reached the plan, redacted: its node, the export beside the code, the MCP reads.
    const fs::path exported = repo_.dir() / ".kestrune" / "context-nodes.md";
    ASSERT_TRUE(poll_until([&] { return read_text(exported).find("[REDACTED:") != std::string::npos; }))
        << read_text(exported);
    for (const char* rule : {"aws_access_key", "github_token", "slack_token", "generic_assignment", "private_key"}) {
        EXPECT_NE(read_text(exported).find(std::string("[REDACTED:") + rule + "]"), std::string::npos) << rule;
    }

    // An agent declares its work and the developer commits, each text holding a secret.
    const auto intent = mcp("POST", "/work-intent", json{{"intent_text", agent[1].line}}.dump());
    ASSERT_LT(intent.status, 300) << intent.body;
    const auto activated = testing::activate_as_page(app_, project_id_);
    ASSERT_TRUE(activated && activated->status == 200) << (activated ? activated->body : "");
    repo_.write("src/pay.c", "int pay(void) { return 1; }\n");
    const std::string commit = repo_.commit_all(agent[0].line);

    // Both are stored redacted.
    const std::string commit_sql = "SELECT commit_message FROM change_event WHERE git_commit_hash = ?1";
    ASSERT_TRUE(poll_until([&] { return !stored_text(commit_sql, commit).empty(); })) << app_.stderr_text();
    EXPECT_EQ(stored_text(commit_sql, commit), "Deploy with [REDACTED:github_token]");
    EXPECT_EQ(stored_text("SELECT intent_text FROM work_intent WHERE project_id = ?1", project_id_),
              "Post to the channel with [REDACTED:slack_token]");
    answers_.push_back(page("GET", "/changes?project_id=" + project_id_).body);

    ASSERT_NO_FATAL_FAILURE(read_through_mcp());
    for (const auto& answer : answers_) {
        EXPECT_EQ(secrets_found(answer, every), std::vector<std::string>{}) << answer.substr(0, 2000);
    }

    // Nothing the program wrote holds one: while it runs (the write-ahead logs as they stand) and
    // after it ended (everything checkpointed into the databases).
    EXPECT_EQ(files_holding(every), std::vector<std::string>{});
    ASSERT_TRUE(app_.stop().has_value());
    EXPECT_EQ(files_holding(every), std::vector<std::string>{});
}

}  // namespace
}  // namespace kestrune::e2e
