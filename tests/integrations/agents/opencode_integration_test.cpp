// OpenCode's files: the configuration edit and its reversal, the path normalisation that
// recognises the instruction entry, and the recorder plugin imported as a module under Node with a
// fake OpenCode context, posting to a fake local API.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "integrations/agents/opencode_config.hpp"
#include "integrations/agents/opencode_integration.hpp"
#include "integrations/agents/opencode_plugin.hpp"
#include "integrations/project_files.hpp"
#include "integrations/recorder/hook_harness.hpp"
#include "support/agent_writes_meanwhile.hpp"

namespace kestrune::integrations::agents {
namespace {

using namespace integrations::test;
using nlohmann::json;

// Only the root and the id vary between the tests. The port 4711 comes back in the server URL the
// edit must write, and the default id is one the plugin accepts, so a test that needs a refusal
// passes its own.
ConnectContext opencode_context(const fs::path& root, std::string id = "proj-1") {
    return {std::move(id), root, "tok", 4711, default_recorder_events()};
}

TEST(OpenCodeConfig, TheEditKeepsTheDevelopersMembersAndRefusesWrongShapes) {
    const fs::path root = "/work/app";
    const std::string entry = "/work/app/.kestrune/hooks/opencode-session-start.md";
    // A case with `error` set expects the edit to refuse with exactly that message; its
    // `instructions` are then not looked at and stand as null.
    struct Case {
        json before;
        std::optional<std::string> error;
        json instructions;
    };
    // An entry is recognised by its normalised path: the relative form and the one with
    // backslashes and capitals both match `/work/app/.kestrune/hooks/opencode-session-start.md`,
    // so they stay as written and no second entry is added. A lone string becomes an array with
    // the entry behind it. Where an old folder's entry and the current one both stand, one is
    // left. The case with two wrong shapes fixes the order of the checks: `instructions` is
    // reported before `mcp`.
    const std::vector<Case> cases = {
        {json::object(), std::nullopt, json::array({entry})},
        {{{"instructions", "docs/rules.md"}}, std::nullopt, json::array({"docs/rules.md", entry})},
        {{{"instructions", json::array({".kestrune/hooks/opencode-session-start.md"})}}, std::nullopt,
         json::array({".kestrune/hooks/opencode-session-start.md"})},
        {{{"instructions", json::array({"\\WORK\\App\\.kestrune\\hooks\\opencode-session-start.md"})}}, std::nullopt,
         json::array({"\\WORK\\App\\.kestrune\\hooks\\opencode-session-start.md"})},
        // The folder renamed and linked again: the entry naming the old folder gives way where it stood.
        {{{"instructions", json::array({"/work/old/.kestrune/hooks/opencode-session-start.md", "docs/rules.md"})}},
         std::nullopt, json::array({entry, "docs/rules.md"})},
        {{{"instructions", json::array({"/work/old/.kestrune/hooks/opencode-session-start.md", entry})}}, std::nullopt,
         json::array({entry})},
        {{{"instructions", 3}, {"mcp", json::array()}}, "instructions must be an array", nullptr},
        {{{"mcp", json::array()}}, "opencode.json: `mcp` must be an object", nullptr},
        {{{"mcp", {{"servers", 1}}}}, "opencode.json: `servers` must be an object", nullptr},
        {json::array(), "opencode.json root must be an object", nullptr},
    };
    for (const Case& c : cases) {
        // The edit changes its argument in place, so each case works on a copy and `c.before` can
        // still be printed when a check fails.
        json config = c.before;
        auto edited = upsert_opencode_config(config, opencode_context(root), false);
        if (c.error) {
            ASSERT_FALSE(edited) << c.before.dump();
            EXPECT_EQ(edited.error().display(), *c.error);
            continue;
        }
        ASSERT_TRUE(edited) << c.before.dump();
        EXPECT_EQ(config["instructions"], c.instructions) << c.before.dump();
        // The check for a managed entry has to accept what the edit has just written, or a later
        // connect or release would take the program's own server for the developer's.
        EXPECT_TRUE(opencode_entry_is_managed(config));
        const json& server = config["mcp"]["servers"]["kestrune"];
        EXPECT_EQ(server["url"], "http://127.0.0.1:4711/mcp");
        EXPECT_EQ(server["type"], "remote");
        EXPECT_EQ(server["oauth"], false);
        EXPECT_EQ(server["headers"]["X-Kestrune-Project"], "proj-1");
    }
}

// The config starts with a `kestrune` member directly under `mcp` as well as the developer's
// server under `servers`. After an edit and a release both places are free of `kestrune`, while
// `other` and `docs/rules.md` are as they were.
TEST(OpenCodeConfig, ReleaseRemovesOnlyKestrunesMembers) {
    const fs::path root = "/work/app";
    json config = {{"instructions", json::array({"docs/rules.md"})},
                   {"mcp", {{"kestrune", 1}, {"servers", {{"other", {{"url", "x"}}}}}}}};
    ASSERT_TRUE(upsert_opencode_config(config, opencode_context(root), false));
    EXPECT_TRUE(release_opencode_config(config, root));
    EXPECT_EQ(config, json({{"instructions", json::array({"docs/rules.md"})},
                            {"mcp", {{"servers", {{"other", {{"url", "x"}}}}}}}}));
    // The return value tells whether something was removed, so a second release on the same config
    // finds nothing and says false.
    EXPECT_FALSE(release_opencode_config(config, root));
    // The managed mark is compared by its exact value. A check that took each non-empty value for
    // the mark would accept these two and claim a server that is not the program's.
    for (const char* marker : {"true", "11"}) {
        json other = {{"mcp", {{"servers", {{"kestrune", {{"headers", {{"X-Kestrune-Managed", marker}}}}}}}}}};
        EXPECT_FALSE(opencode_entry_is_managed(other)) << marker;
    }
}

// A relative path is joined to the base before its dots are resolved: `../x/./y` on `C:\p\q\`
// becomes `c:/p/q/../x/./y` and then `c:/p/x/y`. At an absolute root a surplus `..` is dropped, so
// `/a/../../b` gives `/b`. With a relative base it is kept: `rel/../../up` uses one `..` on `rel`
// and leaves `../up`. The `//?/` prefixes go, and the UNC form turns back into `//srv/share`.
TEST(OpenCodeConfig, InstructionPathsNormalise) {
    struct Case {
        std::string path, base;
        bool lower;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"../x/./y", "C:\\p\\q\\", true, "c:/p/x/y"},
        {"//?/UNC/srv/share/a", "/base", false, "//srv/share/a"},
        {"//?/C:/A/b", "/base", false, "C:/A/b"},
        {"docs/Rules.md", "/Work/App/", false, "/Work/App/docs/Rules.md"},
        {"/a/../../b", "/x", false, "/b"},
        {"../../up", "rel", false, "../up"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(normalise_instruction_path(c.path, c.base, c.lower), c.expected) << c.path;
    }
}

TEST(OpenCodeIntegrationFiles, ConnectAndDisconnectLeaveTheProjectAsItWas) {
    Project project;
    OpenCodeIntegration opencode;
    auto connected = opencode.connect(opencode_context(project.root));
    ASSERT_TRUE(connected) << connected.error().display();
    // The count is asserted before the contents, as the checks below rely on the configuration and
    // the plugin being there.
    ASSERT_EQ(connected->files_written.size(), 3u);
    const json config = json::parse(content_of(project.root / ".opencode" / "opencode.json"));
    EXPECT_EQ(config["$schema"], kOpenCodeSchema);
    // Masked to the permission bits, the mode must be exactly 0600: a file readable by the group
    // or by others fails here.
    EXPECT_EQ((fs::status(project.root / ".opencode" / "opencode.json").permissions() & fs::perms::all),
              fs::perms::owner_read | fs::perms::owner_write);
    const std::string gitignore = content_of(project.root / ".gitignore");
    // The mark and its entry are searched as one string, so each entry needs its own mark on the
    // line directly above it; one mark over a block of three would not pass.
    for (const char* entry : {".opencode/opencode.json", ".opencode/plugins/kestrune.ts", ".kestrune/hooks/"}) {
        EXPECT_NE(gitignore.find(std::string("# kestrune-managed\n") + entry + "\n"), std::string::npos) << entry;
    }
    EXPECT_TRUE(content_of(opencode_plugin_path(project.root)).starts_with("/*kestrune-hook*/\n"));

    // A second connect meets its own instruction entry. If it did not recognise it, the array
    // would grow to two here and by one more with each start.
    auto again = opencode.connect(opencode_context(project.root));
    ASSERT_TRUE(again);
    EXPECT_EQ(json::parse(content_of(project.root / ".opencode" / "opencode.json"))["instructions"].size(), 1u);

    auto removed = opencode.disconnect(opencode_context(project.root));
    ASSERT_TRUE(removed) << removed.error().display();
    // The two `.opencode` folders are left behind empty, while `.kestrune` goes as a whole with
    // its hooks folder.
    EXPECT_EQ(tree_of(project.root), (std::vector<std::string>{".opencode", ".opencode/plugins"}))
        << "the files the connect made go, the .gitignore it made among them";
}

// OpenCode writes its configuration as it runs (a model the developer picks): a write that lands in
// the last moment before the connect's or the disconnect's write keeps its place, the edit made
// again on it.
TEST(OpenCodeIntegrationFiles, AWriteOfOpenCodesJustBeforeTheConnectsOrTheDisconnectsWriteIsKept) {
    Project project;
    OpenCodeIntegration opencode;
    const fs::path config = project.root / ".opencode" / "opencode.json";
    put(config, R"({"theme":"dark"})");
    // The helper counts the writes of the configuration here, which is how the test sees that an
    // edit was made twice and not merely that the result looks right.
    int puts = 0;
    {
        // The block bounds the life of `agent`, so this first simulated writer is gone before the
        // disconnect gets one of its own.
        const auto agent = kestrune::testing::agent_writes_before_puts(
            config, [](json& value) { value["share"] = "manual"; }, 1, puts);
        ASSERT_TRUE(opencode.connect(opencode_context(project.root)));
    }
    // Two writes: the first attempt met the file changed under it, and the second was made on the
    // content with `share` in it. A count of one would mean the agent's write was not noticed.
    EXPECT_EQ(puts, 2);
    EXPECT_EQ(json::parse(content_of(config))["share"], "manual");
    puts = 0;
    const auto agent = kestrune::testing::agent_writes_before_puts(
        config, [](json& value) { value["model"] = "picked"; }, 1, puts);
    auto removed = opencode.disconnect(opencode_context(project.root));
    ASSERT_TRUE(removed) << removed.error().display();
    EXPECT_EQ(puts, 2);
    // Parsed values are compared, so layout and member order do not matter. All three members of
    // the developer's and the agent's must be there, and a single leftover of the connect makes
    // the objects differ.
    EXPECT_EQ(json::parse(content_of(config)), json::parse(R"({"model":"picked","share":"manual","theme":"dark"})"));
}

TEST(OpenCodeIntegrationFiles, AJsoncFileOrAnUnsafeIdIsRefused) {
    Project project;
    OpenCodeIntegration opencode;
    // The presence of the `.jsonc` file is enough for the refusal, even with an empty object in
    // it, and no `opencode.json` may appear beside it.
    put(project.root / ".opencode" / "opencode.jsonc", "{}");
    auto refused = opencode.connect(opencode_context(project.root));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().display().find("Kestrune writes JSON only"), std::string::npos);
    EXPECT_FALSE(fs::exists(project.root / ".opencode" / "opencode.json"));

    EXPECT_FALSE(opencode_plugin_text("has space"));
    // One byte over the limit of 128 that the message below names.
    EXPECT_FALSE(opencode_plugin_text(std::string(129, 'a')));
    // With the `.jsonc` gone, the id is the one reason left for the next connect to fail.
    fs::remove(project.root / ".opencode" / "opencode.jsonc");
    // The quote would end the string literal that holds the id in the plugin's source, so the
    // connect has to stop before the plugin file exists.
    auto unsafe = opencode.connect(opencode_context(project.root, "a\"b"));
    ASSERT_FALSE(unsafe);
    EXPECT_EQ(unsafe.error().display(),
              "project id \"a\\\"b\" is not a safe plugin literal ([A-Za-z0-9_.-], 1-128 bytes)");
    EXPECT_FALSE(fs::exists(opencode_plugin_path(project.root)));
}

// The plugin imported by Node as a module, driven through a fake OpenCode context.
class OpenCodePluginTest : public ::testing::Test {
protected:
    // The port has to be known before the program files are written, since they carry it. A failed
    // assertion here makes GoogleTest skip the test body. The `.mjs` ending makes Node load the
    // plugin text as an ES module.
    void SetUp() override {
        ASSERT_NE(api.port(), 0);
        testing::write_program_files(home.path(), api.port());
        put(project.root / "kestrune.mjs", *opencode_plugin_text("proj-1"));
    }
    // Builds a module that imports the plugin, collects the handlers it registers under names such
    // as `tool.execute.after`, and runs `steps` once `setup` has finished. `subscribe` throws, so
    // the plugin has to work without an event stream. The last line keeps Node alive for 1.5
    // seconds, time for posts that a handler did not wait for. The paths go unescaped into quoted
    // strings and a shell command, so the temporary folder's name must be free of quotes and
    // spaces.
    testing::ShellRun drive(std::string_view steps) {
        const std::string harness = std::string("import plugin from '") + (project.root / "kestrune.mjs").string() +
                                    "';\n"
                                    "const hooks = {};\n"
                                    "const ctx = {tool: {hook: (n, f) => { hooks['tool.' + n] = f; }},\n"
                                    "  session: {hook: (n, f) => { hooks['session.' + n] = f; }, get: async () => ({})},\n"
                                    "  event: {subscribe: async () => { throw new Error('none'); }},\n"
                                    "  location: {directory: '" + project.root.string() + "'}};\n"
                                    "await plugin.setup(ctx);\n" + std::string(steps) +
                                    "\nawait new Promise((r) => setTimeout(r, 1500));\n";
        put(project.root / "harness.mjs", harness);
        return testing::run_shell("node " + (project.root / "harness.mjs").string(), "", home.path());
    }
    // The folder that receives the program files is also handed to Node's run, which ties the
    // plugin to this test's fake API.
    testing::TempFolder home{"opencode-home"};
    Project project;
    testing::FakeLocalApi api;
};

// Four handler calls, two posts: the prompt and the edit are sent, while the `read` and the `bash`
// call with status `error` must stay silent.
TEST_F(OpenCodePluginTest, APromptAndAnEditArePostedToTheHookRoutes) {
    put(project.root / "a.txt", "hello\n");
    const auto run = drive(
        "await hooks['session.prompt']({sessionID: 's1', prompt: {text: 'fix it'}});\n"
        "await hooks['tool.execute.after']({sessionID: 's1', tool: 'edit', id: 'c1', input: {filePath: 'a.txt'}, result: {output: 'ok'}});\n"
        "await hooks['tool.execute.after']({sessionID: 's1', tool: 'read', id: 'c2', input: {filePath: 'a.txt'}});\n"
        "await hooks['tool.execute.after']({sessionID: 's1', tool: 'bash', status: 'error', input: {command: 'ls'}});");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const auto requests = api.received();
    ASSERT_EQ(requests.size(), 2u) << run.err;
    // Requests are looked up by path because their order of arrival is not part of what is tested.
    // References into a `std::map` stay valid when the second lookup follows.
    std::map<std::string, json> by_path;
    for (const auto& request : requests) by_path[request.path] = request.json;
    const json& prompt = by_path["/api/v1/internal/hook/prompt"];
    EXPECT_EQ(prompt["agent"], "opencode");
    EXPECT_EQ(prompt["project_id"], "proj-1");
    EXPECT_EQ(prompt["payload"]["prompt"], "fix it");
    EXPECT_EQ(prompt["payload"]["hook_event_name"], "UserPromptSubmit");
    // OpenCode's lower-case `edit` is posted as `Edit`. The object id and the length describe the
    // content of `a.txt` on disk, not the call's `output`: five letters and a line feed make 6
    // bytes.
    const json& tool = by_path["/api/v1/internal/hook/tool-use"];
    EXPECT_EQ(tool["payload"]["tool_name"], "Edit");
    // git hash-object of "hello\n"
    EXPECT_EQ(tool["payload"]["blob_oid"], "ce013625030ba8dba906f756967f9e9ca394464a");
    EXPECT_EQ(tool["payload"]["blob_len"], 6);
}

}  // namespace
}  // namespace kestrune::integrations::agents
