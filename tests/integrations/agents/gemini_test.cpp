// Gemini CLI through its connect and disconnect: the `kestrune` server and Kestrune's hook groups
// in the developer's `.gemini/settings.json`, written back into their own text, the refusals that
// leave the file untouched, and the two context envelopes.
#include "integrations/agents/gemini_integration.hpp"

#include <gtest/gtest.h>

#include "integrations/agent_issues.hpp"
#include "integrations/agents/gemini_settings.hpp"
#include "integrations/project_files.hpp"

namespace kestrune::integrations::agents {
namespace {

using namespace test;

const GeminiIntegration kGemini;

ConnectContext context_for(const Project& p, std::vector<std::string> events = default_recorder_events(),
                           std::string id = "P") {
    return ConnectContext{std::move(id), p.root, "tok", 4000, std::move(events)};
}

fs::path settings_of(const Project& p) { return p.root / ".gemini" / "settings.json"; }

OrderedJson parsed(std::string_view text) {
    auto value = parse_ordered_json(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value.value_or(OrderedJson());
}

std::vector<std::string> keys_of(const OrderedJson& value) {
    std::vector<std::string> keys;
    for (const auto& entry : *value.as_object()) keys.push_back(entry.key);
    return keys;
}

TEST(GeminiConnect, AFreshProjectGetsTheServerFourGroupsAndBothEnvelopesAndASecondConnectWritesNothing) {
    Project p;
    auto first = kGemini.connect(context_for(p));
    ASSERT_TRUE(first) << first.error().display();
    const fs::path start = p.root / ".kestrune/hooks/gemini-session-start.json";
    const fs::path prompt = p.root / ".kestrune/hooks/gemini-user-prompt-submit.json";
    EXPECT_EQ(first->files_written, (std::vector<fs::path>{settings_of(p), start, prompt}));
    EXPECT_TRUE(first->gitignore_updated);
    EXPECT_EQ(content_of(p.root / ".gitignore"),
              "# kestrune-managed\n.gemini/settings.json\n# kestrune-managed\n.kestrune/hooks/\n");
    EXPECT_EQ(testing::file_mode(settings_of(p)), 0600u);

    const OrderedJson value = parsed(content_of(settings_of(p)));
    EXPECT_EQ(keys_of(value), (std::vector<std::string>{"mcpServers", "hooks"}));
    const OrderedJson& hooks = *object_get_last(*value.as_object(), "hooks");
    EXPECT_EQ(keys_of(hooks), (std::vector<std::string>{"SessionStart", "BeforeAgent", "AfterTool", "AfterAgent"}));
    const OrderedJson& server = *object_get_last(*object_get_last(*value.as_object(), "mcpServers")->as_object(), "kestrune");
    EXPECT_EQ(server, new_gemini_server_entry(context_for(p)));
    const OrderedJson& session_group = (*object_get_last(*hooks.as_object(), "SessionStart")->as_array())[0];
    EXPECT_EQ(keys_of(session_group), (std::vector<std::string>{"_kestrune", "hooks"}));
    const auto& definitions = *object_get_last(*session_group.as_object(), "hooks")->as_array();
    ASSERT_EQ(definitions.size(), 2u);
    EXPECT_EQ(*object_get_last(*definitions[0].as_object(), "name")->as_string(), "kestrune-session-reader");
    EXPECT_EQ(keys_of(definitions[1]), (std::vector<std::string>{"name", "type", "command", "timeout"}));

    const std::string written = content_of(settings_of(p));
    auto second = kGemini.connect(context_for(p));
    ASSERT_TRUE(second) << second.error().display();
    EXPECT_TRUE(second->files_written.empty());
    EXPECT_FALSE(second->gitignore_updated);
    EXPECT_EQ(content_of(settings_of(p)), written);
}

TEST(GeminiConnect, TheDevelopersGroupsKeepTheirExactTextThroughConnectAndDisconnect) {
    Project p;
    const std::string mine =
        "{\n"
        "    \"theme\":\"dark\",\n"
        "    \"hooks\": {\n"
        "        \"AfterTool\": [ {\"matcher\": \"x\",   \"hooks\": [{\"type\":\"command\", \"command\": \"./mine.sh\", "
        "\"timeout\": 1.50}]} ]\n"
        "    }\n"
        "}\n";
    put(settings_of(p), mine);
    auto connected = kGemini.connect(context_for(p));
    ASSERT_TRUE(connected) << connected.error().display();
    const std::string after = content_of(settings_of(p));
    EXPECT_NE(after.find("{\"matcher\": \"x\",   \"hooks\": [{\"type\":\"command\", \"command\": \"./mine.sh\", "
                         "\"timeout\": 1.50}]}"),
              std::string::npos)
        << after;
    EXPECT_TRUE(after.starts_with("{\n    \"theme\":\"dark\",\n")) << after;

    auto removed = kGemini.disconnect(context_for(p));
    ASSERT_TRUE(removed) << removed.error().display();
    EXPECT_EQ(content_of(settings_of(p)), mine) << "the disconnect takes out exactly what the connect put in";
    EXPECT_FALSE(fs::exists(p.root / ".kestrune/hooks"));
    EXPECT_EQ(content_of(p.root / ".gitignore"), "");
}

TEST(GeminiConnect, FilesItWillNotEditAreRefusedAndLeftUntouched) {
    struct Case {
        const char* what;
        std::string file;
        std::string ending;
    };
    const std::vector<Case> cases = {
        {"a comment", "{\n  // mine\n  \"a\": 1\n}\n",
         "the file has comments and Kestrune edits strict JSON only, so it was left untouched; remove the comments, "
         "then connect Gemini CLI again"},
        {"an array root", "[]", "must hold a JSON object, so Kestrune left it untouched. Fix it, then connect Gemini CLI again."},
        {"mcpServers twice", R"({"mcpServers": {}, "hooks": {}, "hooks": {}, "mcpServers": {}})",
         "has more than one `mcpServers` key, so Kestrune left it untouched. Keep one, then connect Gemini CLI again."},
        {"mcpServers null", R"({"mcpServers": null})",
         "`mcpServers` must be an object, so Kestrune left the file untouched. Fix it, then connect Gemini CLI again."},
        {"a server of the developer's", R"({"mcpServers": {"kestrune": {"url": "u", "headers": {"X-Kestrune-Managed": 1}}}})",
         "already has a `kestrune` server that Kestrune did not write. Remove or rename it, then connect Gemini CLI "
         "again."},
    };
    for (const Case& c : cases) {
        Project p;
        put(settings_of(p), c.file);
        auto result = kGemini.connect(context_for(p));
        ASSERT_FALSE(result) << c.what;
        EXPECT_TRUE(result.error().display().ends_with(c.ending)) << c.what << ": " << result.error().display();
        EXPECT_TRUE(is_gemini_settings_issue(result.error())) << c.what;
        EXPECT_EQ(content_of(settings_of(p)), c.file) << c.what;
        EXPECT_FALSE(fs::exists(p.root / ".gitignore")) << c.what;
    }
}

TEST(GeminiConnect, HooksItCannotPlaceInAndAnUnsafeIdStillConnectTheServerWithAWarning) {
    struct Case {
        const char* what;
        std::string file;
        std::string id;
        std::string warning_part;
    };
    const std::vector<Case> cases = {
        {"hooks is a list", R"({"hooks": []})", "P", "`hooks` must be an object"},
        {"AfterTool twice", R"({"hooks": {"AfterTool": [], "AfterTool": []}})", "P", "`hooks` has more than one `AfterTool` key"},
        {"AfterTool an object", R"({"hooks": {"AfterTool": {}}})", "P", "`hooks.AfterTool` must be an array"},
        {"an id with a space", "{}", "my project", "the project id is not safe to embed in a hook command"},
    };
    for (const Case& c : cases) {
        Project p;
        put(settings_of(p), c.file);
        auto result = kGemini.connect(context_for(p, default_recorder_events(), c.id));
        ASSERT_TRUE(result) << c.what << ": " << result.error().display();
        ASSERT_FALSE(result->warnings.empty()) << c.what;
        EXPECT_NE(result->warnings.front().find(c.warning_part), std::string::npos) << c.what << ": " << result->warnings.front();
        const OrderedJson value = parsed(content_of(settings_of(p)));
        const OrderedJson before = parsed(c.file);
        const OrderedJson* hooks_before = object_get_last(*before.as_object(), "hooks");
        const OrderedJson* hooks_after = object_get_last(*value.as_object(), "hooks");
        ASSERT_EQ(hooks_before == nullptr, hooks_after == nullptr) << c.what;
        if (hooks_before) {
            EXPECT_EQ(*hooks_after, *hooks_before) << c.what << ": hooks left as they were";
        }
        EXPECT_TRUE(object_get_last(*object_get_last(*value.as_object(), "mcpServers")->as_object(), "kestrune")) << c.what;
    }
}

TEST(GeminiSettings, TheRefreshReplacesTransportMembersAndKeepsTheDevelopersOwn) {
    OrderedJson entry = parsed(
        R"({"http_url": "old", "timeout": 9, "headers": {"X-Kestrune-Managed": "1", "x-kestrune-managed": "1", "authorization": "Bearer old", "Mine": "m"}, "command": "c", "Url": "u"})");
    Project p;
    refresh_kestrune_server_entry(entry, context_for(p));
    EXPECT_EQ(to_compact_json(entry),
              R"({"timeout":9,"headers":{"X-Kestrune-Managed":"1","Authorization":"Bearer tok","Mine":"m"},)"
              R"("url":"http://127.0.0.1:4000/mcp","type":"http"})");
    for (const char* kept : {"timeout", "trust", "", "url", "type", "headers"}) EXPECT_TRUE(is_kept_server_field(kept)) << kept;
    for (const char* dropped : {"HTTP-URL", "Type", "env", "cwd", "tcp", "args"}) EXPECT_FALSE(is_kept_server_field(dropped)) << dropped;
}

TEST(GeminiDisconnect, RefusesWhatItCannotRemoveSafelyAndWarnsWhenItCannotRead) {
    Project p;
    const std::string commented = "{\n  // note\n  \"mcpServers\": {\"kestrune\": {}}\n}";
    put(settings_of(p), commented);
    auto refused = kGemini.disconnect(context_for(p));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().template get<IntegrationError::NotDisconnected>());
    EXPECT_EQ(content_of(settings_of(p)), commented);

    put(settings_of(p), "{\n  // note\n  \"theme\": 1\n}");
    auto warned = kGemini.disconnect(context_for(p));
    ASSERT_TRUE(warned);
    ASSERT_EQ(warned->warnings.size(), 1u);
    EXPECT_NE(warned->warnings[0].find("Remove the comments and disconnect again"), std::string::npos);
}

TEST(GeminiDisconnect, AServerWithoutTheMarkerStaysWithItsIgnoreLine) {
    Project p;
    ASSERT_TRUE(kGemini.connect(context_for(p)));
    std::string text = content_of(settings_of(p));
    text.replace(text.find("\"X-Kestrune-Managed\""), 20, "\"X-Mine\"");
    put(settings_of(p), text);
    auto removed = kGemini.disconnect(context_for(p));
    ASSERT_TRUE(removed) << removed.error().display();
    ASSERT_FALSE(removed->warnings.empty());
    EXPECT_NE(removed->warnings[0].find("still has a `kestrune` server without the X-Kestrune-Managed marker"),
              std::string::npos);
    const OrderedJson value = parsed(content_of(settings_of(p)));
    EXPECT_EQ(keys_of(value), (std::vector<std::string>{"mcpServers"}));
    EXPECT_NE(content_of(p.root / ".gitignore").find(".gemini/settings.json"), std::string::npos);
}

TEST(GeminiSettings, AmbiguousRepeatedKeysAreNamed) {
    const OrderedJson file = parsed(
        R"({"hooks": {"AfterAgent": [{"_kestrune": "system"}, {"g": 1}], "AfterAgent": [{"g": 1}]}})");
    const OrderedJson edited = parsed(R"({"hooks": {"AfterAgent": [{"g": 1}], "AfterAgent": [{"g": 1}]}})");
    EXPECT_EQ(ambiguous_hooks_key(file, edited), "AfterAgent");
    const OrderedJson distinct = parsed(
        R"({"hooks": {"AfterAgent": [{"_kestrune": "system"}, {"g": 1}], "AfterAgent": [{"_kestrune": "system"}, {"g": 1}]}})");
    const OrderedJson distinct_edit = parsed(R"({"hooks": {"AfterAgent": [{"g": 1}], "AfterAgent": [{"g": 1}]}})");
    EXPECT_EQ(ambiguous_hooks_key(distinct, distinct_edit), std::nullopt);
}

}  // namespace
}  // namespace kestrune::integrations::agents
