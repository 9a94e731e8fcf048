// What connecting agents and installing a project's hooks leave in a developer's real agent files,
// through the running program and its restarts: the program's recorders and the developer's hook
// side by side, the session digest in the envelopes, Codex's one `[features]` switch, files written
// with comments, Codex's config.toml in every form its `features` take, a project folder swapped for
// a link, and a project that had no token yet.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <sstream>

#include <sys/stat.h>

#include <toml++/toml.h>

#include "e2e/agents_fixture.hpp"
#include "integrations/agent_json_file.hpp"
#include "integrations/recorder/hook_harness.hpp"
#include "integrations/recorder_detection.hpp"
#include "support/eventually.hpp"
#include "support/query_rows.hpp"

namespace kestrune::e2e {
namespace {

// The log message wait_resynced looks for. It has to match the program's wording, or the wait
// finds no record and runs out.
constexpr const char* kBootResynced = "re-synced agent configs at boot (port change and/or stdio→http migration)";
// The heading that shows a digest has been written into an envelope, as opposed to the `{}` some
// tests put there.
constexpr const char* kGroundTruth = "# Kestrune Project Ground Truth";

// Every `command` under the settings' `hooks`, in file order.
std::vector<std::string> hook_commands(const fs::path& settings) {
    std::vector<std::string> commands;
    // The settings may hold comments and trailing commas, which a strict JSON parser refuses, so
    // the program's own reader for agent files is used.
    auto value = integrations::parse_agent_json(read_text(settings));
    // An unreadable file, or one without hooks, gives an empty list. The count checks then fail
    // with the file's text shown.
    if (!value || !value->contains("hooks")) return commands;
    for (const auto& [event, groups] : (*value)["hooks"].items()) {
        for (const auto& group : groups) {
            if (!group.contains("hooks")) continue;
            // An entry without a command still counts, as an empty string.
            for (const auto& hook : group["hooks"]) commands.push_back(hook.value("command", ""));
        }
    }
    return commands;
}

std::size_t count_of(const std::vector<std::string>& items, const std::string& item) {
    return static_cast<std::size_t>(std::count(items.begin(), items.end(), item));
}

// Compares whole lines, so `[features]` inside a longer line does not count. getline strips only
// the line feed, so a line ending in CRLF would not match either.
std::size_t lines_equal_to(const std::string& text, const std::string& line) {
    std::size_t found = 0;
    std::istringstream in(text);
    for (std::string each; std::getline(in, each);) found += each == line ? 1 : 0;
    return found;
}

// Every regular file below `folder`.
std::vector<std::string> files_below(const fs::path& folder) {
    std::vector<std::string> found;
    // The iterator does not enter linked folders below the start, but a link to a regular file is
    // listed.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) found.push_back(entry.path().string());
    }
    return found;
}

// Adds to the agents' fixture the installing of project hooks and the means to tell the program's
// entries in the settings from the developer's. A test restarts the program by letting one
// RunningProgram go out of scope and making another over the same home_, so database, log and
// project files carry over.
class AgentFilesE2eTest : public AgentsE2eTest {
protected:
    // What lands in the developer's files, their bits and owners, as the roads-out table: in memory.
    AgentFilesE2eTest() : AgentsE2eTest(HomeFolder::InMemory) {}
    fs::path settings() const { return repo() / ".claude/settings.json"; }
    fs::path envelope(const std::string& name) const { return repo() / ".kestrune/hooks" / name; }

    // The boot's re-synchronisation (the agents', then the project hooks') has finished its `nth` run.
    bool wait_resynced(std::size_t nth) {
        // The log carries over between starts and each start adds a record, so a test passes the
        // number of the current start: 2 after the first restart. Waiting for 1 there would be
        // satisfied by the earlier run.
        return poll_until([&] { return home_.log_records_with_message(kBootResynced).size() >= nth; });
    }

    // The hook definition "done" (`echo done` when the agent stops) of project P, for one agent.
    void seed_done_hook(const std::string& agent) {
        // install_targets is a JSON array kept as text, so `codex` is stored as `["codex"]`.
        sql("INSERT INTO hook (id, project_id, name, trigger_event, action, install_targets) VALUES "
            "('H1', 'P', 'done', 'stop', 'echo done', '[\"" + agent + "\"]');");
    }

    ClientResponse install_hooks(const RunningProgram& app, const std::string& agent, const std::string& approved,
                                 bool uninstall = false) {
        // Takes at most one approved command; an empty string gives the empty array `[]`. The
        // values are pasted in without escaping, so they must hold no quotes or backslashes.
        // Installing and uninstalling take the same body.
        const std::string body = "{\"project_id\":\"P\",\"agent_id\":\"" + agent + "\",\"approved_commands\":[" +
                                 (approved.empty() ? "" : "\"" + approved + "\"") + "]}";
        return call(app, "POST", uninstall ? "/hooks/uninstall" : "/hooks/install", body);
    }

    // The program's commands in Claude Code's settings: readers, recorders, the gate and the
    // recorder of a shell call's start beside it.
    static constexpr std::size_t kProgramCommands = 7;
    std::vector<std::string> program_commands() const {
        std::vector<std::string> found;
        // The entries are sorted by the program's own test for its recorders, so the developer's
        // `echo done` stays out of this list.
        for (const auto& command : hook_commands(settings())) {
            if (integrations::mentions_recorder(command)) found.push_back(command);
        }
        return found;
    }

    // Checks both sides of the shared settings file: the program's commands are complete and
    // unrepeated, and the project's hook is there as often as `hooks` says, 0 or 1 in these tests.
    void expect_recorders_and_hook(const std::string& when, std::size_t hooks) {
        const auto program = program_commands();
        EXPECT_EQ(program.size(), kProgramCommands) << when << ": " << read_text(settings());
        // The total alone would miss one command lost while another was doubled; counting each one
        // catches that.
        for (const auto& command : program) EXPECT_EQ(count_of(program, command), 1u) << when << ": " << command;
        EXPECT_EQ(count_of(hook_commands(settings()), "echo done"), hooks) << when << ": " << read_text(settings());
    }
};

TEST_F(AgentFilesE2eTest, TheProgramsRecordersAndAnInstalledHookEachStayOnceThroughTwoRestarts) {
    init_repository(repo(), {"README.md"});
    std::string installed_text;
    {
        RunningProgram app(home_);
        ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
        seed_project();
        seed_done_hook("claude-code");
        ASSERT_EQ(call(app, "POST", "/agents/claude-code/install", R"({"project_id":"P"})").status, 200);
        // Connecting the agent does not bring the project's hook along. That takes its own install
        // call, with the command approved.
        expect_recorders_and_hook("connected", 0);
        auto installed = install_hooks(app, "claude-code", "echo done");
        ASSERT_EQ(installed.status, 200) << installed.body;
        expect_recorders_and_hook("hook installed", 1);
        // The text after both installs is what the restarts are measured against, byte for byte.
        installed_text = read_text(settings());
    }
    // The first start was the block above, so these are the second and third, and the same number
    // tells wait_resynced how many records to expect.
    for (std::size_t start = 2; start <= 3; ++start) {
        RunningProgram app(home_);
        ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
        ASSERT_TRUE(wait_resynced(start)) << app.stderr_text();
        expect_recorders_and_hook("after start " + std::to_string(start), 1);
        // The connect's re-synchronisation and the hooks' re-check leave each other's entries in place.
        EXPECT_EQ(read_text(settings()), installed_text) << "after start " << start;
        EXPECT_EQ(testing::activate_as_page(app, "P")->status, 200);
        // Claude Code is the only agent connected here, and it is the first in the list.
        EXPECT_TRUE(json::parse(call(app, "GET", "/agents").body)[0]["installed"].get<bool>());
    }
}

TEST_F(AgentFilesE2eTest, AnUninstalledHookComesBackOnInstallAndADeletedDefinitionLeavesTheFile) {
    init_repository(repo(), {"README.md"});
    RunningProgram app(home_);
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    seed_project();
    seed_done_hook("claude-code");
    ASSERT_EQ(call(app, "POST", "/agents/claude-code/install", R"({"project_id":"P"})").status, 200);
    ASSERT_EQ(install_hooks(app, "claude-code", "echo done").status, 200);

    // Uninstalling needs no approval, so the list of commands stays empty. The program's recorders
    // must remain, since only the project's hooks are taken out.
    ASSERT_EQ(install_hooks(app, "claude-code", "", true).status, 200);
    expect_recorders_and_hook("hooks uninstalled", 0);
    // A dry run tells which commands still need approval. After the uninstall `echo done` counts
    // as new again, so it has to be listed before it is approved below.
    const json preview = json::parse(call(app, "POST", "/hooks/install?dry_run=true",
                                          R"({"project_id":"P","agent_id":"claude-code"})")
                                         .body);
    EXPECT_EQ(preview["new_commands"], json::array({"echo done"}));
    auto again = install_hooks(app, "claude-code", "echo done");
    ASSERT_EQ(again.status, 200) << again.body;
    expect_recorders_and_hook("installed again", 1);

    // Only the definition is deleted, with no uninstall call, and its command must still leave the
    // settings.
    auto deleted = call(app, "DELETE", "/hook/H1");
    ASSERT_EQ(deleted.status, 204) << deleted.body;
    expect_recorders_and_hook("definition deleted", 0);
}

TEST_F(AgentFilesE2eTest, TheSessionDigestReachesTheEnvelopesOnInstallAtStartAndWhenAConstraintChanges) {
    init_repository(repo(), {"README.md"});
    {
        RunningProgram app(home_);
        ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
        seed_project();
        // The constraint exists before the agents connect, so the first digest must already carry
        // it. The pending proposal would attach the pattern `axios` to that same constraint, which
        // gives the digest something to change once it is accepted.
        sql("UPDATE project SET constraints = '[\"No network calls\"]' WHERE id = 'P';"
            "INSERT INTO enforcement_proposal (id, project_id, target_kind, target_ref, payload, enforceable, reason, "
            "status, source, created_at, item_text) VALUES ('e1', 'P', 'constraint', 'constraints[0]', "
            "'{\"pattern\":\"axios\"}', 1, 'network libraries', 'pending', 'manual', '2025-01-02T00:00:00.000Z', "
            "'No network calls');");
        ASSERT_EQ(call(app, "POST", "/agents/claude-code/install", R"({"project_id":"P"})").status, 200);
        ASSERT_EQ(call(app, "POST", "/agents/opencode/install", R"({"project_id":"P"})").status, 200);

        const std::string session = read_text(envelope("claude-session-start.json"));
        EXPECT_NE(session.find(kGroundTruth), std::string::npos) << session;
        // The digest sits inside a JSON string, where a line end is a backslash followed by an n.
        // The doubled backslash here searches for those two characters, so the constraint must end
        // its line without a pattern after it.
        EXPECT_NE(session.find("- No network calls\\n"), std::string::npos) << session;
        EXPECT_EQ(session.find("initializing"), std::string::npos) << session;
        // OpenCode gets the digest as a Markdown file of its own, while its prompt envelope is
        // JSON.
        EXPECT_NE(read_text(envelope("opencode-session-start.md")).find(kGroundTruth), std::string::npos);
        EXPECT_TRUE(fs::exists(envelope("opencode-user-prompt-submit.json")));

        // Accepting the proposal changes what the digest shows: the envelopes follow at once.
        auto accepted = call(app, "POST", "/enforcement/proposals/e1/accept");
        ASSERT_EQ(accepted.status, 200) << accepted.body;
        // Read straight after the answer, without polling, so the rewrite has to be finished
        // before the request returns.
        EXPECT_NE(read_text(envelope("claude-session-start.json")).find("No network calls (pattern: axios)"),
                  std::string::npos)
            << read_text(envelope("claude-session-start.json"));
        EXPECT_NE(read_text(envelope("opencode-session-start.md")).find("No network calls (pattern: axios)"),
                  std::string::npos);
    }
    // What a start finds stale it writes again.
    std::ofstream(envelope("claude-session-start.json"), std::ios::trunc) << "{}";
    // No program is running at this point, so the new name can reach the envelope only through the
    // work of the next start.
    sql("UPDATE project SET name = 'Renamed' WHERE id = 'P';");
    RunningProgram app(home_);
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    ASSERT_TRUE(wait_resynced(2)) << app.stderr_text();
    // The log record alone is not taken as proof that this file is written, so the file is polled
    // as well. Heading and new name are sought together, which neither the `{}` nor the earlier
    // digest can satisfy.
    EXPECT_TRUE(poll_until([&] {
        return read_text(envelope("claude-session-start.json")).find(std::string(kGroundTruth) + " \u2014 Renamed") !=
               std::string::npos;
    })) << read_text(envelope("claude-session-start.json"));
}

// A plan write the digest cannot show leaves its rewrite to the program's rebuilder, which still
// does it just after the answer; the active ticket's rename is in the envelope when it answers.
TEST_F(AgentFilesE2eTest, ThePlansWritesRewriteTheDigestAfterTheAnswerUnlessTheyChangeWhatItShows) {
    init_repository(repo(), {"README.md"});
    RunningProgram app(home_);
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    seed_project();
    sql("INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'P', 'One', 1);");
    ASSERT_EQ(call(app, "POST", "/agents/claude-code/install", R"({"project_id":"P"})").status, 200);
    // Overwriting the envelope makes the next rewrite visible: the heading can return only if the
    // program writes the file again.
    std::ofstream(envelope("claude-session-start.json"), std::ios::trunc) << "{}";

    // The new ticket is not the active one, so the digest shows nothing of it and the rewrite may
    // come after the answer. That is why the file is polled here.
    const auto created = call(app, "POST", "/task", R"({"phase_id":"PH","name":"Write the parser"})");
    ASSERT_EQ(created.status, 201) << created.body;
    EXPECT_TRUE(poll_until([&] {
        return read_text(envelope("claude-session-start.json")).find(kGroundTruth) != std::string::npos;
    })) << read_text(envelope("claude-session-start.json"));

    const std::string task = json::parse(created.body)["id"].get<std::string>();
    // Once the ticket is active its name belongs to the digest, which makes the rename below a
    // change that the digest shows.
    ASSERT_EQ(call(app, "PUT", "/projects/P/active-ticket", json{{"task_id", task}}.dump()).status, 200);
    const auto renamed = call(app, "PUT", "/task/" + task, R"({"name":"Write the lexer"})");
    ASSERT_EQ(renamed.status, 200) << renamed.body;
    // There is no polling here: the new name must be in the file by the time the answer is in.
    EXPECT_NE(read_text(envelope("claude-session-start.json")).find("Write the lexer"), std::string::npos)
        << read_text(envelope("claude-session-start.json"));

    app.signal(SIGTERM);
    // The exit is awaited before the log is read, because the record of the stopped tasks is
    // written on the way out.
    EXPECT_EQ(app.wait_exit(), 0) << app.stderr_text();
    const auto stopped = home_.log_records_with_message("background tasks stopped at app exit");
    ASSERT_EQ(stopped.size(), 1u);
    // The quotes are part of the search, so a task whose name merely contains these words does not
    // match.
    EXPECT_NE(stopped[0]["fields"].value("tasks", "").find("\"kestrune-digests\""), std::string::npos)
        << stopped[0].dump();
}

TEST_F(AgentFilesE2eTest, CodexsHookSwitchHasOneOwnerWhicheverComesFirst) {
    init_repository(repo(), {"README.md"});
    RunningProgram app(home_);
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    seed_project();
    seed_done_hook("codex");
    const fs::path config = repo() / ".codex/config.toml";
    fs::create_directories(config.parent_path());
    // The developer's file has no features table, so every `[features]` line counted later was put
    // there by the program.
    std::ofstream(config) << "model = \"o3\"\n";
    // TOML lets a table be defined only once, so a second `[features]` header would make the whole
    // file unreadable. With connect and hooks both needing the switch, exactly one header must
    // stand after each step.
    const auto switches = [&] { return lines_equal_to(read_text(config), "[features]"); };

    // The project's hooks first, then the connect, which takes the switch over.
    ASSERT_EQ(install_hooks(app, "codex", "echo done").status, 200);
    EXPECT_EQ(switches(), 1u) << read_text(config);
    auto connected = call(app, "POST", "/agents/codex/install", R"({"project_id":"P"})");
    ASSERT_EQ(connected.status, 200) << connected.body;
    EXPECT_EQ(switches(), 1u) << read_text(config);
    // The disconnect hands it back to the hooks that remain.
    ASSERT_EQ(call(app, "POST", "/agents/codex/uninstall", R"({"project_id":"P"})").status, 200);
    EXPECT_EQ(switches(), 1u) << read_text(config);
    // The project's own hook must also have survived the disconnect, not just the switch it needs.
    EXPECT_NE(read_text(config).find("echo done"), std::string::npos);
    ASSERT_EQ(install_hooks(app, "codex", "", true).status, 200);
    // With the last user of the switch gone, the file is back to the developer's single line.
    EXPECT_EQ(read_text(config), "model = \"o3\"\n");

    // The connect first, then the hooks, then the disconnect.
    ASSERT_EQ(call(app, "POST", "/agents/codex/install", R"({"project_id":"P"})").status, 200);
    ASSERT_EQ(install_hooks(app, "codex", "echo done").status, 200);
    EXPECT_EQ(switches(), 1u) << read_text(config);
    ASSERT_EQ(call(app, "POST", "/agents/codex/uninstall", R"({"project_id":"P"})").status, 200);
    EXPECT_EQ(switches(), 1u) << read_text(config);
    // The header alone would not do: the switch itself must still be on, and written once, while
    // the hooks remain.
    EXPECT_EQ(lines_equal_to(read_text(config), "codex_hooks = true"), 1u) << read_text(config);

    // The hooks installed and uninstalled again leave nothing a later connect would trip over.
    ASSERT_EQ(install_hooks(app, "codex", "", true).status, 200);
    EXPECT_EQ(call(app, "POST", "/agents/codex/install", R"({"project_id":"P"})").status, 200);
    EXPECT_EQ(switches(), 1u) << read_text(config);
}

// The developer's config.toml parsed as Codex reads it, without what a connect adds: the switch and
// the program's MCP server.
toml::table developers_part(const std::string& text) {
    // Parsing throws on malformed text, so this is called only with text that is known to parse.
    // Comparing tables instead of text leaves layout and comments out of the comparison.
    toml::table table = toml::parse(text);
    if (toml::table* features = table["features"].as_table()) {
        // The switch is dropped whatever its value. The test does this to both texts, so turning a
        // developer's false into true does not count as a difference.
        features->erase("codex_hooks");
        // An emptied table goes too. A file that never had features and one where the connect
        // added the table then compare equal, and so does a file with `features = {}`.
        if (features->empty()) table.erase("features");
    }
    if (toml::table* servers = table["mcp_servers"].as_table()) {
        servers->erase("kestrune");
        if (servers->empty()) table.erase("mcp_servers");
    }
    return table;
}

TEST_F(AgentFilesE2eTest, CodexConnectsWhateverFormItsConfigTakesRecordsAndDisconnectGivesTheFileBackByteForByte) {
    init_repository(repo(), {"README.md"});
    // Gives the patch sent to the recorder further down a real file with content to name.
    std::ofstream(repo() / "a.txt") << "edited by the agent\n";
    // Each case pairs a label with the full text of a config.toml. They differ in how features is
    // written, whether the switch is absent, on or off, and how lines end. In the multi-line case,
    // strings contain a table header and a marker line that a search by lines would take for real
    // ones.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"an empty features table", "model = \"o3\"\n\n[features]\n"},
        {"a features table of other switches", "[features]\nweb_search_request = true  # the team's\nunified_exec = false\n"},
        {"a features table switching the hooks off", "[features]\ncodex_hooks = false\nweb_search_request = true\n"},
        {"dotted features keys", "model = \"o3\"\nfeatures.web_search_request = true\n\n[profiles.fast]\nmodel = \"mini\"\n"},
        {"a dotted switch that is off", "features.codex_hooks = false\r\nmodel = \"o3\"\r\n"},
        {"an inline features table", "features = { web_search_request = true } # team default\n"},
        {"an inline table switching the hooks off", "features = { codex_hooks = false, unified_exec = true }\n"},
        {"an empty inline table", "features = {}\n"},
        {"a switch already on", "[features]\ncodex_hooks = true\n"},
        {"profiles", "model = \"o3\"\nprofile = \"deep\"\n\n[profiles.deep]\nmodel = \"o3\"\nmodel_reasoning_effort = \"high\"\n\n"
                     "[profiles.fast]\nmodel = \"mini\"\n\n\n"},
        {"multi-line strings that look like tables",
         "developer_instructions = \"\"\"\nKeep answers short.\n[features]\ncodex_hooks = false\n\"\"\"\n"
         "notify = ['''\n# kestrune-managed-start\n''']\n[features]\nunified_exec = true\n"},
        {"a last comment without a line ending", "model = \"o3\"\n# the end"},
        {"a features table at the end without a line ending", "[features]\nweb_search_request = true"},
    };
    // The developer's .gitignore ends without a line ending, and keeps ending so.
    const std::string gitignore = "node_modules/";
    std::ofstream(repo() / ".gitignore", std::ios::binary) << gitignore;
    RunningProgram app(home_);
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    seed_project();
    const fs::path config = repo() / ".codex/config.toml";
    // Every case gets its own session id, codex-1, codex-2 and so on, so a ledger row from an
    // earlier case cannot answer for a later one.
    int session = 0;
    for (const auto& [shape, mine] : cases) {
        SCOPED_TRACE(shape);
        // The whole folder goes, hooks.json included, so a case starts with nothing but its own
        // config.
        fs::remove_all(repo() / ".codex");
        fs::create_directories(config.parent_path());
        std::ofstream(config, std::ios::binary) << mine;

        auto connected = call(app, "POST", "/agents/codex/install", R"({"project_id":"P"})");
        ASSERT_EQ(connected.status, 200) << connected.body;
        const std::string text = read_text(config);
        toml::table parsed;
        // A parse error is turned into a failure that shows the text. FAIL ends the test, because
        // the checks below need a parsed file.
        try {
            parsed = toml::parse(text);
        } catch (const toml::parse_error& error) {
            FAIL() << error.description() << "\n" << text;
        }
        // True is expected in every case, including those where the developer had switched the
        // hooks off.
        EXPECT_EQ(parsed["features"]["codex_hooks"].value<bool>(), std::optional<bool>(true)) << text;
        EXPECT_EQ(parsed["mcp_servers"]["kestrune"]["url"].value<std::string>(),
                  "http://127.0.0.1:" + std::to_string(saved_mcp_port()) + "/mcp")
            << text;
        // Everything else the developer configured must still mean the same while connected; the
        // exact bytes are compared only after the disconnect.
        EXPECT_EQ(developers_part(text), developers_part(mine)) << text;

        // The recorder Codex runs after a tool call, as installed, reaches the program.
        const json hooks = json::parse(read_text(repo() / ".codex/hooks.json"));
        // The command is taken from the installed file and not put together here, so what runs is
        // what Codex itself would run.
        const std::string recorder = hooks["hooks"]["PostToolUse"][0]["hooks"][0]["command"];
        const std::string id = "codex-" + std::to_string(++session);
        // The patch text names a.txt relative to cwd, and the ledger is expected to hold that same
        // relative path.
        const json tool_call{{"session_id", id},
                             {"tool_name", "apply_patch"},
                             {"tool_input", {{"command", "*** Begin Patch\n*** Update File: a.txt\n@@\n-x\n+y\n*** End Patch\n"}}},
                             {"cwd", repo().string()}};
        const ShellRun run = run_shell(recorder, tool_call.dump(), home_.home());
        EXPECT_EQ(run.exit_code, 0) << run.err;
        auto conn = db::Connection::open(main_db());
        ASSERT_TRUE(conn.has_value());
        // The recorder's exit does not mean that the row is there yet, so the ledger is polled.
        // The comparison also demands exactly one row for the session.
        EXPECT_TRUE(eventually([&] {
            return query_rows(*conn, "SELECT path FROM write_ledger WHERE session_id = '" + id + "'") ==
                   std::vector<std::string>{"a.txt"};
        })) << run.out << run.err;

        auto removed = call(app, "POST", "/agents/codex/uninstall", R"({"project_id":"P"})");
        ASSERT_EQ(removed.status, 200) << removed.body;
        // An exact comparison: carriage returns, blank lines at the end and a missing last line
        // ending all have to come back.
        EXPECT_EQ(read_text(config), mine);
        // The text has no final line ending, so an entry added on a new line needs one before it,
        // and the disconnect has to take back both.
        EXPECT_EQ(read_text(repo() / ".gitignore"), gitignore);
    }
}

TEST_F(AgentFilesE2eTest, EachAgentConnectedAndDisconnectedOrRefusedLeavesAnEmptyProjectAsItWas) {
    init_repository(repo(), {"README.md"});
    const std::string git = "git -C '" + repo().string() + "' ";
    // Committing makes git's status empty, so any later output comes from the program. Name and
    // mail are given on the command line so that the commit does not depend on the machine's git
    // settings.
    ASSERT_EQ(std::system((git + "-c user.name=d -c user.email=d@example.com commit -qm start").c_str()), 0);
    // Every file and folder of the project but git's own, in order.
    const auto entries_outside_git = [&] {
        std::vector<std::string> found;
        // The loop uses the iterator itself because a plain range loop gives no way to skip a
        // folder's contents. The skip must be set before the increment, which would otherwise
        // descend into `.git`.
        for (auto it = fs::recursive_directory_iterator(repo()); it != fs::recursive_directory_iterator(); ++it) {
            if (it->path().filename() == ".git") {
                it.disable_recursion_pending();
                continue;
            }
            found.push_back(fs::relative(it->path(), repo()).string());
        }
        // The order of directory entries is unspecified, so they are sorted before lists are
        // compared.
        std::sort(found.begin(), found.end());
        return found;
    };
    const auto porcelain = [&] {
        // The two options also bring up ignored files and single files inside untracked folders.
        // Git does not report empty folders, which is why entries_outside_git looks at the disk as
        // well.
        const ShellRun run = run_shell(git + "status --porcelain --untracked-files=all --ignored", "", home_.home());
        return run.out;
    };
    RunningProgram app(home_);
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    seed_project();
    ASSERT_EQ(porcelain(), "");
    for (const char* agent : {"claude-code", "codex", "cursor", "opencode", "copilot", "antigravity", "gemini"}) {
        auto connected = call(app, "POST", std::string("/agents/") + agent + "/install", R"({"project_id":"P"})");
        ASSERT_EQ(connected.status, 200) << agent << ": " << connected.body;
        // Connecting must leave some trace, or the empty status after the disconnect would prove
        // nothing.
        EXPECT_NE(porcelain(), "") << agent;
        auto removed = call(app, "POST", std::string("/agents/") + agent + "/uninstall", R"({"project_id":"P"})");
        ASSERT_EQ(removed.status, 200) << agent << ": " << removed.body;
        EXPECT_EQ(porcelain(), "") << agent;
        EXPECT_EQ(entries_outside_git(), std::vector<std::string>{"README.md"}) << agent;
        // Anything left behind has been reported by now. It is cleared away so that one agent's
        // leftovers do not fail the checks of the next.
        for (const auto& left : entries_outside_git()) {
            if (fs::is_regular_file(repo() / left) && left != "README.md") {
                fs::remove(repo() / left);
            }
        }
        // A pass removes the folders that are empty at that moment, and a parent becomes empty
        // only once its child is gone. For `a/b` the first pass skips a and removes a/b, the
        // second removes a, and the third finds nothing and ends the loop.
        for (bool pruned = true; pruned;) {
            pruned = false;
            for (const auto& left : entries_outside_git()) {
                if (fs::is_directory(repo() / left) && fs::is_empty(repo() / left)) pruned = fs::remove(repo() / left);
            }
        }
    }

    // A refused connect writes nothing: GitHub Copilot's hooks file cannot be written, so its
    // `.mcp.json`, which would hold the token, is not left behind either.
    fs::create_directories(repo() / ".github/hooks/kestrune.json");
    // A folder now stands at the very path of the hooks file, so the file cannot be created and
    // the connect answers 409.
    auto refused = call(app, "POST", "/agents/copilot/install", R"({"project_id":"P"})");
    EXPECT_EQ(refused.status, 409) << refused.body;
    // Git does not show the empty folders made above, so any output here would be a file the
    // refused connect left.
    EXPECT_EQ(porcelain(), "");
    EXPECT_EQ(entries_outside_git(),
              (std::vector<std::string>{".github", ".github/hooks", ".github/hooks/kestrune.json", "README.md"}));
}

TEST_F(AgentFilesE2eTest, AgentFilesWithCommentsKeepEveryDeveloperEntryAndAnUnreadableOneComesBack) {
    init_repository(repo(), {"README.md"});
    // All three texts hold comments and trailing commas, which strict JSON does not allow. They
    // therefore have to be edited in place, without being parsed and written out anew.
    const std::string opencode =
        "{\n  // the team's model\n  \"model\": \"anthropic/claude-sonnet\",\n  \"mcp\": {\n    \"servers\": {\n"
        "      \"docs\": {\"type\": \"remote\", \"url\": \"https://docs.example/mcp\"}, // ours\n    },\n  },\n}\n";
    const std::string cursor =
        "/* shared servers */\n{\n  \"mcpServers\": {\n    \"github\": {\"command\": \"gh-mcp\"},\n  },\n}\n";
    const std::string claude =
        "{\n  // keep the model pinned\n  \"model\": \"opus\",\n  \"permissions\": {\"allow\": [\"Bash(make:*)\"],},\n}\n";
    fs::create_directories(repo() / ".opencode");
    fs::create_directories(repo() / ".cursor");
    fs::create_directories(repo() / ".claude");
    std::ofstream(repo() / ".opencode/opencode.json") << opencode;
    std::ofstream(repo() / ".cursor/mcp.json") << cursor;
    std::ofstream(settings()) << claude;
    // The mode is noted before the program touches the file and compared once the agent is
    // disconnected again.
    const auto mode_before = file_mode(settings());
    RunningProgram app(home_);
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    seed_project();

    for (const char* agent : {"opencode", "cursor", "claude-code"}) {
        auto connected = call(app, "POST", std::string("/agents/") + agent + "/install", R"({"project_id":"P"})");
        ASSERT_EQ(connected.status, 200) << agent << ": " << connected.body;
        // A file that has to be moved aside brings a warning, as the last part of this test shows.
        // An empty list means that the file was read as it stands.
        EXPECT_EQ(json::parse(connected.body)["warnings"], json::array()) << agent;
    }
    const std::string connected_opencode = read_text(repo() / ".opencode/opencode.json");
    // The opening of the file must be untouched down to comment and indentation, so the program's
    // entry may only come after it.
    EXPECT_TRUE(connected_opencode.starts_with("{\n  // the team's model\n  \"model\": \"anthropic/claude-sonnet\",\n"))
        << connected_opencode;
    // The search includes a comma after the docs entry, since another entry may follow it. The
    // comment behind it is sought separately because its place can shift.
    EXPECT_NE(connected_opencode.find("\"docs\": {\"type\": \"remote\", \"url\": \"https://docs.example/mcp\"},"),
              std::string::npos)
        << connected_opencode;
    EXPECT_NE(connected_opencode.find("// ours"), std::string::npos) << connected_opencode;
    EXPECT_NE(connected_opencode.find("\"kestrune\""), std::string::npos) << connected_opencode;
    EXPECT_TRUE(read_text(repo() / ".cursor/mcp.json").starts_with("/* shared servers */\n{\n  \"mcpServers\": {\n"
                                                                   "    \"github\": {\"command\": \"gh-mcp\"},"));
    EXPECT_TRUE(read_text(settings()).starts_with("{\n  // keep the model pinned\n  \"model\": \"opus\",\n"))
        << read_text(settings());
    EXPECT_EQ(program_commands().size(), kProgramCommands);
    for (const auto& name : files_below(repo())) EXPECT_EQ(name.find(".kestrune-backup-"), std::string::npos) << name;

    EXPECT_EQ(testing::activate_as_page(app, "P")->status, 200);
    const json agents = json::parse(call(app, "GET", "/agents").body);
    // These are the places in the list of the three agents connected above.
    for (std::size_t at : {0u, 2u, 3u}) EXPECT_TRUE(agents[at]["installed"].get<bool>()) << agents[at]["id"];

    for (const char* agent : {"opencode", "cursor", "claude-code"}) {
        auto removed = call(app, "POST", std::string("/agents/") + agent + "/uninstall", R"({"project_id":"P"})");
        ASSERT_EQ(removed.status, 200) << agent << ": " << removed.body;
    }
    EXPECT_EQ(read_text(repo() / ".opencode/opencode.json"), opencode);
    EXPECT_EQ(read_text(repo() / ".cursor/mcp.json"), cursor);
    // For this file the test asks less than full equality: the developer's opening must be intact
    // and the program's name gone.
    const std::string released = read_text(settings());
    EXPECT_TRUE(released.starts_with("{\n  // keep the model pinned\n  \"model\": \"opus\",\n")) << released;
    EXPECT_EQ(released.find("kestrune"), std::string::npos) << released;
    EXPECT_EQ(file_mode(settings()), mode_before);

    // A file that is not JSON even with comments is moved aside while connected and comes back.
    std::ofstream(repo() / ".cursor/mcp.json", std::ios::trunc) << "{ not json";
    // The broken text cannot be extended, so the connect succeeds with a new file and tells of the
    // move in a single warning.
    auto moved = call(app, "POST", "/agents/cursor/install", R"({"project_id":"P"})");
    ASSERT_EQ(moved.status, 200) << moved.body;
    ASSERT_EQ(json::parse(moved.body)["warnings"].size(), 1u) << moved.body;
    // While the backup exists it is kept out of git through this pattern, which must go again
    // along with the backup.
    EXPECT_NE(read_text(repo() / ".gitignore").find("*.kestrune-backup-*"), std::string::npos);
    ASSERT_EQ(call(app, "POST", "/agents/cursor/uninstall", R"({"project_id":"P"})").status, 200);
    // Even text that nothing could parse returns exactly, and the backup copy is then gone from
    // the project.
    EXPECT_EQ(read_text(repo() / ".cursor/mcp.json"), "{ not json");
    for (const auto& name : files_below(repo())) EXPECT_EQ(name.find(".kestrune-backup-"), std::string::npos) << name;
    EXPECT_EQ(read_text(repo() / ".gitignore").find("kestrune-backup"), std::string::npos) << read_text(repo() / ".gitignore");
}

TEST_F(AgentFilesE2eTest, DevelopersFilesOfFourAgentsStayTheirsThroughTwoRestartsAndComeBackAsWritten) {
    init_repository(repo(), {"README.md"});
    // The UTF-8 byte order mark. Two of the files below begin with it and must still do so at the
    // end.
    const std::string bom = "\xEF\xBB\xBF";
    // Between them these files hold what a rewrite easily loses: byte order marks, CRLF line
    // endings, comments, trailing commas, empty objects and a missing final line ending.
    const std::map<std::string, std::string> written = {
        {".cursor/hooks.json", bom + "{\r\n  // format on save\r\n  \"version\": 1,\r\n  \"hooks\": {\r\n    \"afterFileEdit\": "
                                     "[{\"command\": \"./format.sh\"},],\r\n  },\r\n}\r\n"},
        {".mcp.json", bom + "{\n  // servers I use\n  \"mcpServers\": {\"github\": {\"command\": \"gh-mcp\"}}\n}\n"},
        {".codex/hooks.json", "{\n  // mine\n  \"hooks\": {\"Stop\": [{\"hooks\": [{\"type\": \"command\", \"command\": "
                              "\"./notify.sh\"}]}]}\n}\n"},
        {".codex/config.toml", "# my model\r\nmodel = \"o3\"\r\n\r\n[features]\r\nweb_search_request = true\r\n"},
        {".gemini/settings.json", "{\"mcpServers\": {}, \"hooks\": {}}"},
        {".gitignore", "node_modules/\r\n"},
    };
    for (const auto& [path, text] : written) {
        fs::create_directories((repo() / path).parent_path());
        std::ofstream(repo() / path, std::ios::binary) << text;
    }
    const std::vector<std::string> agents = {"cursor", "claude-code", "codex", "gemini"};
    // Counts line feeds without a carriage return before them: `a\r\nb\n` gives 1. In a CRLF file
    // this finds any line added with the wrong ending. The test for position 0 comes first because
    // there is no character before it to look at.
    const auto bare_line_feeds = [](const std::string& text) {
        std::size_t found = 0;
        for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
            found += at == 0 || text[at - 1] != '\r' ? 1 : 0;
        }
        return found;
    };
    // Replacing a file by renaming another over it changes the inode even when the text is equal,
    // so the number tells a rewritten file from an untouched one. A file that cannot be examined
    // gives 0.
    const auto inode_of = [](const fs::path& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_ino : ino_t{0};
    };
    // Holds after the installs and after each restart: the developer's entries are in place, the
    // CRLF files have no mixed endings, and neither backups nor temporary files lie about.
    const auto expect_theirs = [&](const std::string& when) {
        for (const char* kept : {"// format on save", "./format.sh"}) {
            EXPECT_NE(read_text(repo() / ".cursor/hooks.json").find(kept), std::string::npos) << when << ": " << kept;
        }
        EXPECT_NE(read_text(mcp_json()).find("\"github\": {\"command\": \"gh-mcp\"}"), std::string::npos) << when;
        EXPECT_NE(read_text(repo() / ".codex/hooks.json").find("./notify.sh"), std::string::npos) << when;
        for (const char* crlf : {".cursor/hooks.json", ".codex/config.toml", ".gitignore"}) {
            EXPECT_EQ(bare_line_feeds(read_text(repo() / crlf)), 0u) << when << ": " << crlf << "\n" << read_text(repo() / crlf);
        }
        for (const auto& name : files_below(repo())) {
            EXPECT_EQ(name.find(".kestrune-backup-"), std::string::npos) << when << ": " << name;
            EXPECT_FALSE(fs::path(name).filename().string().starts_with(".tmp")) << when << ": " << name;
        }
    };

    std::map<std::string, std::pair<ino_t, std::string>> connected;
    std::map<std::string, std::pair<ino_t, std::string>> envelopes;
    {
        RunningProgram app(home_);
        ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
        seed_project();
        for (const std::string& agent : agents) {
            auto installed = call(app, "POST", "/agents/" + agent + "/install", R"({"project_id":"P"})");
            ASSERT_EQ(installed.status, 200) << agent << ": " << installed.body;
            EXPECT_EQ(json::parse(installed.body)["warnings"], json::array()) << agent << ": nothing was moved aside";
        }
        expect_theirs("installed");
        EXPECT_NE(read_text(repo() / ".gemini/settings.json").find("\"kestrune\""), std::string::npos);
        // Taken once all four agents are connected, as inode and text together, so this is the
        // state that the restarts must leave alone.
        for (const auto& [path, text] : written) connected[path] = {inode_of(repo() / path), read_text(repo() / path)};
        // The program's own envelopes beside them, which editors and watchers see too.
        for (const char* envelope : {"claude-session-start.json", "claude-user-prompt-submit.json",
                                     "codex-session-start.json", "codex-user-prompt-submit.json"}) {
            // Stored relative to the project folder, like the paths in `written`, so the checks
            // after a restart can prefix both in the same way.
            const fs::path path = fs::path(".kestrune/hooks") / envelope;
            ASSERT_TRUE(fs::exists(repo() / path)) << path;
            envelopes[path.string()] = {inode_of(repo() / path), read_text(repo() / path)};
        }
    }
    for (std::size_t start = 2; start <= 3; ++start) {
        RunningProgram app(home_);
        ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
        ASSERT_TRUE(wait_resynced(start)) << app.stderr_text();
        ui_capability_.clear();  // drawn anew at every start, at what may be the same address
        const std::string when = "after start " + std::to_string(start);
        expect_theirs(when);
        // Nothing changed, so the start rewrote none of the developer's files (a rename would show).
        for (const auto& [path, identity] : connected) {
            // Inode and text are compared as a pair, so a change of content and a replacement by
            // equal content both fail.
            EXPECT_EQ(std::make_pair(inode_of(repo() / path), read_text(repo() / path)), identity) << when << ": " << path;
        }
        // The session digest may have moved on; an envelope whose text did not is the same file.
        for (auto& [path, identity] : envelopes) {
            if (read_text(repo() / path) == identity.second) {
                EXPECT_EQ(inode_of(repo() / path), identity.first) << when << ": " << path;
            }
            // The reference moves on with each start, so the third is compared with the second and
            // a digest that changed once is not reported again.
            identity = {inode_of(repo() / path), read_text(repo() / path)};
        }
        // The agents are disconnected only in the last start, after its checks and while its
        // program still runs.
        if (start < 3) continue;
        for (const std::string& agent : agents) {
            auto removed = call(app, "POST", "/agents/" + agent + "/uninstall", R"({"project_id":"P"})");
            ASSERT_EQ(removed.status, 200) << agent << ": " << removed.body;
        }
    }
    for (const auto& [path, text] : written) {
        // Codex's hooks file keeps the event arrays the program emptied, as its rewrite rules say.
        if (path == ".codex/hooks.json") continue;
        EXPECT_EQ(read_text(repo() / path), text) << path;
    }
    // In place of equality, this file must still have the developer's comment and command and no
    // mention of the program.
    const std::string codex_hooks = read_text(repo() / ".codex/hooks.json");
    EXPECT_NE(codex_hooks.find("// mine"), std::string::npos) << codex_hooks;
    EXPECT_NE(codex_hooks.find("./notify.sh"), std::string::npos) << codex_hooks;
    EXPECT_EQ(codex_hooks.find("kestrune"), std::string::npos) << codex_hooks;
}

TEST_F(AgentFilesE2eTest, AProjectFolderSwappedForALinkIsNeverWrittenThrough) {
    init_repository(repo(), {"README.md"});
    {
        RunningProgram app(home_);
        ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
        seed_project();
        seed_done_hook("claude-code");
        ASSERT_EQ(call(app, "POST", "/agents/claude-code/install", R"({"project_id":"P"})").status, 200);
        ASSERT_EQ(install_hooks(app, "claude-code", "echo done").status, 200);

        const fs::path elsewhere = home_.root() / "elsewhere";
        fs::create_directories(elsewhere);
        // The real project moves away and a link takes over its path, so the path stored in the
        // database now leads to an empty folder that is not the project.
        fs::rename(repo(), home_.root() / "repo-moved");
        fs::create_directory_symlink(elsewhere, repo());

        // These agents were not connected before the swap, so each would have to create its files
        // from nothing through the link.
        for (const char* agent : {"codex", "cursor", "gemini"}) {
            auto refused = call(app, "POST", std::string("/agents/") + agent + "/install", R"({"project_id":"P"})");
            EXPECT_NE(refused.status, 200) << agent << ": " << refused.body;
        }
        auto reinstall = call(app, "POST", "/agents/claude-code/reinstall", R"({"project_id":"P"})");
        EXPECT_NE(reinstall.status, 200) << reinstall.body;
        // The refusal names the link at the project folder itself, not some file below it.
        EXPECT_NE(reinstall.body.find("refusing to follow symlink at " + repo().string()), std::string::npos)
            << reinstall.body;
        EXPECT_EQ(install_hooks(app, "claude-code", "echo done").status, 400);
        // The answer is not checked. What matters is what the call leaves on disk: nothing in the
        // linked folder, and the settings in the moved project still there.
        call(app, "POST", "/agents/claude-code/uninstall", R"({"project_id":"P"})");
        EXPECT_EQ(files_below(elsewhere), std::vector<std::string>{});
        EXPECT_TRUE(fs::exists(home_.root() / "repo-moved/.claude/settings.json"));
    }
    // Nor does a start's re-synchronisation write there.
    RunningProgram app(home_);
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    // The folder is inspected only after this start's pass has finished; an empty folder seen
    // earlier would prove nothing.
    ASSERT_TRUE(wait_resynced(2)) << app.stderr_text();
    EXPECT_EQ(files_below(home_.root() / "elsewhere"), std::vector<std::string>{});
}

TEST_F(AgentFilesE2eTest, AProjectWithoutATokenYetGetsOneBeforeAnyAgentFileIsWritten) {
    init_repository(repo(), {"README.md"});
    RunningProgram app(home_);
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    // The project is inserted without an mcp_token, so the install below is what has to provide
    // one.
    sql("INSERT INTO project (id, name, goal_statement) VALUES ('P', 'Project', 'g');"
        "INSERT INTO repo_connection (project_id, path) VALUES ('P', '" + repo().string() + "');");

    ASSERT_EQ(call(app, "POST", "/agents/claude-code/install", R"({"project_id":"P"})").status, 200);
    // The token is read from the file the agent will use and then compared with the database, so
    // both must hold the same one. A token written to the file before it was stored, or replaced
    // afterwards, would differ.
    const std::string bearer =
        json::parse(read_text(mcp_json()))["mcpServers"]["kestrune"]["headers"]["Authorization"].get<std::string>();
    auto conn = db::Connection::open(main_db());
    ASSERT_TRUE(conn.has_value());
    const auto stored = query_rows(*conn, "SELECT mcp_token FROM project WHERE id = 'P'");
    ASSERT_EQ(stored.size(), 1u);
    // The 64 characters are hexadecimal digits, checked below, which is the length of 32 bytes
    // written out.
    EXPECT_EQ(stored[0].size(), 64u);
    EXPECT_EQ(bearer, "Bearer " + stored[0]);
    const std::string token = stored[0];
    // isxdigit is undefined for negative values other than EOF, and a plain char may be negative,
    // hence the cast.
    EXPECT_TRUE(std::all_of(token.begin(), token.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }));
}

}  // namespace
}  // namespace kestrune::e2e
