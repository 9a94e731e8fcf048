// The developer's own agent files of each agent, written as developers write them (comments,
// trailing commas, a byte order mark, CRLF, their own hooks and servers, empty `mcpServers` and
// `hooks`), through what the program does to them: a connect, the connect of each of two later
// starts, and a disconnect. Whatever the developer wrote is there at every step, a start that
// changes nothing rewrites nothing, a CRLF file never gets a bare line feed, and a file that had
// to be moved aside comes back byte for byte.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "integrations/agent_integrations.hpp"
#include "integrations/agent_json_file.hpp"
#include "integrations/agents/codex_toml.hpp"
#include "integrations/project_files.hpp"

namespace kestrune::integrations {
namespace {

using namespace test;
using nlohmann::json;

// The UTF-8 byte order mark, three bytes. As a `string_view` it has to be turned into a
// `std::string` before a literal can be added to it, as the cases below do.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// One file as the developer left it, and what of it must survive.
struct DeveloperFile {
    // Relative to the project root. The ending also picks the checks: `.json` files are parsed and
    // their entries compared, `.toml` files are checked for parse errors, others by their texts
    // alone.
    std::string path;
    // Besides being what is written at the start, this text decides what later steps demand: a
    // leading BOM must stay, and a CRLF anywhere in it forbids bare line feeds.
    std::string text;
    std::vector<std::pair<std::string, json>> entries;  // JSON pointer → the developer's value there
    std::vector<std::string> texts;                     // comments and lines that must stay as written
    bool back_as_written = false;  // after the disconnect the file is byte for byte what the developer wrote
};

struct AgentFilesCase {
    const char* what;
    AgentKind agent;
    std::vector<DeveloperFile> files;
    bool repository = false;  // GitHub Copilot connects only at the top of a repository
};

// Claude Code's and Codex's hooks files keep the event arrays the program emptied (their rewrite
// rules): those arrays are not the developer's, and `value` is compared without them.
json without_emptied_arrays(json value, const json& expected) {
    // Walks both values side by side. With `{"Stop": [], "model": "x"}` against `{"model": "x"}`
    // the empty `Stop` goes; if the developer's own value has an empty `Stop`, it stays. Arrays
    // are not entered, so they are compared as they are.
    if (!value.is_object() || !expected.is_object()) return value;
    for (auto it = value.begin(); it != value.end();) {
        const auto theirs = expected.find(it.key());
        if (theirs == expected.end() && it->is_array() && it->empty()) {
            // `erase` returns the iterator to the next member, so the increment at the end of the
            // loop must be skipped or that member would be missed.
            it = value.erase(it);
            continue;
        }
        // A member the developer did not have that is not an empty array is left in place on
        // purpose: the comparison then fails on it, which is how leftovers of the program are
        // found.
        if (theirs != expected.end()) *it = without_emptied_arrays(*it, *theirs);
        ++it;
    }
    return value;
}

bool keeps_emptied_arrays(AgentKind agent) { return agent == AgentKind::ClaudeCode || agent == AgentKind::Codex; }

// The moment at which a file is checked. The name goes into the failure messages. Built from a
// name alone, both flags are false, which is the state while connected.
struct Step {
    std::string name;
    // Once set, an object the developer left empty must be empty again; before that the program's
    // entries may stand in it.
    bool disconnected = false;
    bool emptied_arrays_stay = false;
};

const std::vector<AgentFilesCase>& developer_file_cases() {
    // Each file lists its path, text, JSON entries, kept texts and whether it must come back byte
    // for byte. A pointer such as `/hooks/PostToolUse/0/hooks/0/command` also fixes a position:
    // the developer's group has to stay first in its array, so an added group can only follow it.
    // Flags left out are false. Each file with CRLF uses it throughout, so a bare line feed found
    // later was added by the program.
    static const std::vector<AgentFilesCase> cases = {
        {"Claude Code: settings with comments and a trailing comma, .mcp.json with a BOM and a comment",
         AgentKind::ClaudeCode,
         {{".claude/settings.json",
           "{\n  // team defaults\n  \"permissions\": {\"allow\": [\"Bash(npm test)\"]},\n  \"hooks\": {\n"
           "    \"PostToolUse\": [{\"matcher\": \"Write\", \"hooks\": [{\"type\": \"command\", \"command\": \"npx "
           "prettier --write .\"}]}],\n  },\n}\n",
           {{"/permissions/allow/0", "Bash(npm test)"},
            {"/hooks/PostToolUse/0/hooks/0/command", "npx prettier --write ."}},
           {"// team defaults"}},
          {".mcp.json",
           std::string(kBom) + "{\n  // servers I use\n  \"mcpServers\": {\"github\": {\"command\": \"gh-mcp\"}}\n}\n",
           {{"/mcpServers/github", {{"command", "gh-mcp"}}}},
           {"// servers I use"},
           true},
          {".gitignore", "node_modules/\r\ndist/\r\n", {}, {"node_modules/\r\n"}, true}}},
        {"Claude Code: strict CRLF settings with an empty hooks object and an empty mcpServers",
         AgentKind::ClaudeCode,
         {{".claude/settings.json", "{\r\n  \"hooks\": {},\r\n  \"model\": \"sonnet\"\r\n}\r\n",
           {{"/hooks", json::object()}, {"/model", "sonnet"}},
           {}},
          {".mcp.json", "{\r\n  \"mcpServers\": {}\r\n}", {{"/mcpServers", json::object()}}, {}, true}}},
        {"Codex: hooks with a comment and CRLF, config.toml with CRLF and the developer's server",
         AgentKind::Codex,
         {{".codex/hooks.json",
           "{\r\n  // mine\r\n  \"hooks\": {\"Stop\": [{\"hooks\": [{\"type\": \"command\", \"command\": "
           "\"./notify.sh\"}]}]}\r\n}\r\n",
           {{"/hooks/Stop/0/hooks/0/command", "./notify.sh"}},
           {"// mine"}},
          {".codex/config.toml",
           "# my model\r\nmodel = \"o3\"\r\n\r\n[mcp_servers.docs]\r\ncommand = \"docs-mcp\"\r\n",
           {},
           {"# my model\r\n", "[mcp_servers.docs]\r\n"},
           true}}},
        {"Cursor: hooks with a BOM, CRLF, comments and trailing commas; mcp.json with a comment",
         AgentKind::Cursor,
         {{".cursor/hooks.json",
           std::string(kBom) +
               "{\r\n  // format on save\r\n  \"version\": 1,\r\n  \"hooks\": {\r\n    \"afterFileEdit\": [{\"command\": "
               "\"./format.sh\"},],\r\n    \"stop\": [],\r\n  },\r\n}\r\n",
           {{"/version", 1}, {"/hooks/afterFileEdit/0/command", "./format.sh"}, {"/hooks/stop", json::array()}},
           {"// format on save"},
           true},
          {".cursor/mcp.json", "{\n  /* shared */\n  \"mcpServers\": {\"linear\": {\"url\": \"https://mcp.linear.app\"}},\n}\n",
           {{"/mcpServers/linear/url", "https://mcp.linear.app"}},
           {"/* shared */"},
           true}}},
        {"Cursor: a strict hooks file with nothing in it yet",
         AgentKind::Cursor,
         {{".cursor/hooks.json", "{\"version\": 1, \"hooks\": {}}", {{"/version", 1}, {"/hooks", json::object()}}, {}}}},
        {"Gemini CLI: settings holding only an empty mcpServers",
         AgentKind::Gemini,
         {{".gemini/settings.json", "{\"mcpServers\": {}}", {{"/mcpServers", json::object()}}, {}, true}}},
        {"Gemini CLI: CRLF settings with an empty hooks object and the developer's server",
         AgentKind::Gemini,
         {{".gemini/settings.json",
           "{\r\n  \"theme\": \"Dracula\",\r\n  \"hooks\": {},\r\n  \"mcpServers\": {\r\n    \"docs\": {\"command\": "
           "\"docs-mcp\"}\r\n  }\r\n}\r\n",
           {{"/theme", "Dracula"}, {"/hooks", json::object()}, {"/mcpServers/docs/command", "docs-mcp"}},
           {},
           true}}},
        {"GitHub Copilot: a CRLF .mcp.json with the developer's server and CRLF instructions",
         AgentKind::Copilot,
         {{".mcp.json", "{\r\n  \"mcpServers\": {\r\n    \"sentry\": {\"url\": \"https://mcp.sentry.dev\"}\r\n  }\r\n}\r\n",
           {{"/mcpServers/sentry/url", "https://mcp.sentry.dev"}},
           {}},
          {".github/copilot-instructions.md", "# House rules\r\n\r\nWrite tests first.\r\n", {}, {"Write tests first.\r\n"},
           true}},
         true},
        {"GitHub Copilot: a .mcp.json with a comment",
         AgentKind::Copilot,
         {{".mcp.json", "{\n  // keep\n  \"mcpServers\": {}\n}\n", {{"/mcpServers", json::object()}}, {"// keep"}, true}},
         true},
        {"OpenCode: a config with a comment, a trailing comma, the developer's server and instructions",
         AgentKind::OpenCode,
         {{".opencode/opencode.json",
           "{\n  // project config\n  \"$schema\": \"https://opencode.ai/config.json\",\n  \"mcp\": {\"servers\": "
           "{\"db\": {\"type\": \"local\", \"command\": [\"db-mcp\"]}}},\n  \"instructions\": [\"AGENTS.md\"],\n}\n",
           {{"/mcp/servers/db/command/0", "db-mcp"}, {"/instructions/0", "AGENTS.md"}},
           {"// project config"},
           true}}},
        {"Antigravity: an empty mcpServers, the developer's own hook, a CRLF AGENTS.md",
         AgentKind::Antigravity,
         {{".agents/mcp_config.json", "{\"mcpServers\": {}}", {{"/mcpServers", json::object()}}, {}, true},
          {".agents/hooks.json", "{\n  \"lint\": {\"Stop\": [{\"type\": \"command\", \"command\": \"npm run lint\"}]}\n}\n",
           {{"/lint/Stop/0/command", "npm run lint"}},
           {},
           true},
          {"AGENTS.md", "# Agents\r\n\r\nUse pnpm.\r\n", {}, {"Use pnpm.\r\n"}, true}}},
    };
    return cases;
}

// The id, token and port are the same at each call. With another port or token a repeated connect
// would rightly change the files, and the checks for no rewrite would mean nothing.
ConnectContext start_context(const Project& p) { return ConnectContext{"P", p.root, "tok", 4000, default_recorder_events()}; }

// Bytes alone would miss a file replaced by an equal one. A write that goes through a temporary
// file and a rename leaves a new inode, so both are compared.
struct FileIdentity {
    ino_t inode = 0;
    std::string bytes;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

FileIdentity identity_of(const fs::path& path) {
    struct stat st {};
    // `EXPECT` and not `ASSERT`, because GoogleTest's fatal assertions need a function that
    // returns void. For a missing file the failure is recorded and the inode stays 0.
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return FileIdentity{st.st_ino, content_of(path)};
}

bool has_bare_line_feed(std::string_view text) {
    // Looks at the byte before each line feed. In `a\r\nb\n` the one at index 2 follows a `\r`,
    // the one at index 4 follows `b`, so the result is true. Index 0 has no byte before it and
    // counts as bare; a text without line feeds gives false.
    for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) {
        if (at == 0 || text[at - 1] != '\r') return true;
    }
    return false;
}

// Every entry and text of the developer's is in the file, which still reads as its agent reads it.
void expect_developer_file_intact(const Project& p, const DeveloperFile& file, const Step& at_step) {
    const std::string& step = at_step.name;
    const fs::path path = p.root / file.path;
    ASSERT_TRUE(fs::exists(path)) << step << ": " << file.path << " is gone";
    const std::string text = content_of(path);
    if (file.path.ends_with(".json")) {
        // The agents' reader is used instead of a strict parse, as many of these files keep their
        // comments and trailing commas while connected.
        auto value = parse_agent_json(text);
        ASSERT_TRUE(value) << step << ": " << file.path << " no longer parses:\n" << text;
        for (const auto& [pointer, expected] : file.entries) {
            const json::json_pointer at(pointer);
            // Has to come before the lookup: `operator[]` with a pointer on a non-const value can
            // create the missing member, and a lost entry would then show up as a null.
            ASSERT_TRUE(value->contains(at)) << step << ": " << file.path << " lost " << pointer << ":\n" << text;
            // An empty `mcpServers` or `hooks` holds the program's entries while it is connected.
            if (expected.is_structured() && expected.empty() && !at_step.disconnected) continue;
            // For example, Claude Code's `/hooks` is expected to be `{}`; after the disconnect it
            // may read `{"Stop": []}`, which the filter reduces to `{}`. For the other agents the
            // value is compared unfiltered.
            const json found = at_step.emptied_arrays_stay ? without_emptied_arrays((*value)[at], expected) : (*value)[at];
            EXPECT_EQ(found, expected) << step << ": " << file.path << " " << pointer;
        }
    }
    if (file.path.ends_with(".toml")) {
        EXPECT_EQ(agents::toml_parse_error(text), std::nullopt) << step << ":\n" << text;
    }
    // Searched in the raw text, since comments are lost in parsing. Texts that end in `\r\n` check
    // the line ending of that line as well.
    for (const std::string& kept : file.texts) {
        EXPECT_NE(text.find(kept), std::string::npos) << step << ": " << file.path << " lost \"" << kept << "\":\n" << text;
    }
    if (file.text.starts_with(kBom)) {
        EXPECT_TRUE(text.starts_with(kBom)) << step << ": " << file.path << " lost its BOM";
    }
    if (file.text.find("\r\n") != std::string::npos) {
        EXPECT_FALSE(has_bare_line_feed(text)) << step << ": " << file.path << " got a bare line feed:\n" << text;
    }
}

// No temporary file of a write, and no backup: nothing in these files had to be moved aside.
void expect_no_stray_files(const Project& p, const std::string& step) {
    // The temporary name is looked for at the start of the last path component, the backup mark
    // anywhere in the path.
    for (const std::string& name : tree_of(p.root)) {
        const std::string leaf = fs::path(name).filename().string();
        EXPECT_FALSE(leaf.starts_with(".tmp")) << step << ": " << name;
        EXPECT_EQ(name.find(".kestrune-backup-"), std::string::npos) << step << ": " << name;
    }
}

const AgentIntegration& integration_of(AgentKind agent) {
    // Built once and kept for the whole run, so the references handed out stay valid. A missing
    // agent throws, which GoogleTest reports as a failed test instead of a null being followed.
    static const AgentIntegrations all = builtin_agent_integrations();
    const AgentIntegration* found = all.find(agent);
    if (!found) throw std::runtime_error("integration missing from the build");
    return *found;
}

// One case through a connect, two restarts and a disconnect; a failed step ends this case only.
void run_through_restarts(const AgentFilesCase& c) {
    SCOPED_TRACE(c.what);
    Project p;
    // Has to be done before the connect, which for this agent needs the top of a repository.
    if (c.repository) init_repository(p.root, {});
    for (const DeveloperFile& file : c.files) put(p.root / file.path, file.text);
    const AgentIntegration& integration = integration_of(c.agent);

    auto connected = integration.connect(start_context(p));
    ASSERT_TRUE(connected) << connected.error().display();
    // The helper's fatal assertions end the helper, not this function, so the remaining files and
    // steps are still checked after a file was lost.
    for (const DeveloperFile& file : c.files) expect_developer_file_intact(p, file, {"connect"});
    expect_no_stray_files(p, "connect");

    // A start connects every installed agent again; with nothing changed nothing is rewritten.
    std::map<std::string, FileIdentity> after_connect;
    // Taken after the connect, since the connect is allowed to write. `.gitignore` is added for
    // each case, also where the developer had none, so a connect has to have made one.
    for (const DeveloperFile& file : c.files) after_connect[file.path] = identity_of(p.root / file.path);
    after_connect[".gitignore"] = identity_of(p.root / ".gitignore");
    for (const char* start : {"first restart", "second restart"}) {
        // Runs against files that already hold the program's entries. Entries added a second time,
        // or equal bytes written anew, show up in the identity check below.
        auto again = integration.connect(start_context(p));
        ASSERT_TRUE(again) << start << ": " << again.error().display();
        for (const DeveloperFile& file : c.files) expect_developer_file_intact(p, file, {start});
        for (const auto& [path, identity] : after_connect) {
            EXPECT_EQ(identity_of(p.root / path), identity) << start << " rewrote " << path;
        }
        expect_no_stray_files(p, start);
    }

    auto removed = integration.disconnect(start_context(p));
    ASSERT_TRUE(removed) << removed.error().display();
    for (const DeveloperFile& file : c.files) {
        // Here the empty `hooks` and `mcpServers` objects must be empty again. For Claude Code and
        // Codex, event arrays that the program left empty are tolerated.
        expect_developer_file_intact(p, file, {"disconnect", true, keeps_emptied_arrays(c.agent)});
        // Stricter than the check above, which would accept a new layout: here spacing, line
        // endings, BOM and the end of the file must match too.
        if (file.back_as_written) {
            EXPECT_EQ(content_of(p.root / file.path), file.text) << "disconnect: " << file.path;
        }
    }
    expect_no_stray_files(p, "disconnect");
    EXPECT_FALSE(fs::exists(p.root / ".kestrune/agent-files.json")) << "the note of what was added goes with it";
}

TEST(DeveloperAgentFiles, SurviveConnectTwoRestartsAndDisconnectForEveryAgent) {
    // A fatal failure returns from the helper, so the loop goes on and one run reports each agent
    // that fails.
    for (const AgentFilesCase& c : developer_file_cases()) run_through_restarts(c);
}

// `text` must fail even the reader that allows comments; otherwise the file would be edited in
// place and no backup would be made.
struct UnreadableFile {
    AgentKind agent;
    std::string path;
    std::string text;
};

// Connect, a restart and a disconnect of a file that is not JSON even with comments.
void move_aside_and_back(const UnreadableFile& c) {
    SCOPED_TRACE(c.path);
    Project p;
    put(p.root / c.path, c.text);
    const AgentIntegration& integration = integration_of(c.agent);

    auto connected = integration.connect(start_context(p));
    ASSERT_TRUE(connected) << connected.error().display();
    // Asserted first, as `front()` on an empty vector is undefined.
    ASSERT_FALSE(connected->warnings.empty());
    EXPECT_NE(connected->warnings.front().find("was malformed; backed up to"), std::string::npos)
        << connected->warnings.front();
    // The backup is found by the fixed part of its name, so the test does not depend on the rest
    // of it. Exactly one may exist, and it holds the developer's bytes unchanged.
    std::vector<std::string> backups;
    for (const std::string& name : tree_of(p.root)) {
        if (name.find(".kestrune-backup-") != std::string::npos) backups.push_back(name);
    }
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(content_of(p.root / backups.front()), c.text);
    EXPECT_TRUE(parse_agent_json(content_of(p.root / c.path))) << "the agent gets a file it can read";

    // This connect meets the readable file the program put in place. It must not lose track of the
    // backup, or the disconnect would leave the program's file instead of the developer's.
    ASSERT_TRUE(integration.connect(start_context(p)));
    auto removed = integration.disconnect(start_context(p));
    ASSERT_TRUE(removed) << removed.error().display();
    EXPECT_EQ(content_of(p.root / c.path), c.text);
    // The backup must be gone once its content is back, so that a connect and a disconnect leave
    // no extra file.
    EXPECT_FALSE(fs::exists(p.root / backups.front()));
}

TEST(DeveloperAgentFiles, AFileThatIsNotJsonEvenWithCommentsIsMovedAsideAndComesBackByteForByte) {
    // Three ways to be unreadable: brackets that are not closed, in a CRLF file; a member without
    // a value; and TOML syntax in a `.json` file.
    const std::vector<UnreadableFile> cases = {
        {AgentKind::Cursor, ".cursor/hooks.json", "{\r\n  \"hooks\": {\"stop\": [{\"command\": \"./done.sh\"}\r\n"},
        {AgentKind::ClaudeCode, ".mcp.json", "{\"mcpServers\": {\"github\": }}\n"},
        {AgentKind::Codex, ".codex/hooks.json", "hooks = {Stop = []}\n"},
    };
    for (const UnreadableFile& c : cases) move_aside_and_back(c);
}

}  // namespace
}  // namespace kestrune::integrations
