// Agent JSON files a developer wrote with comments: read as they are, an edit rendered into their
// text, and the rare edit that cannot be placed backed up first.
#include "integrations/agent_json_file.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "integrations/project_files.hpp"

namespace kestrune::integrations {
namespace {

using namespace test;
using nlohmann::json;

// Takes agent JSON files through reading, changing the value and rendering it back to text. The
// read fills a form that says whether the text was commented, and the render needs that same form
// to choose between editing the developer's text and returning the plain text it is handed.
// Warnings gather in a vector owned by the test. This sample combines a line comment, a block
// comment and trailing commas, which strict JSON forbids.
constexpr std::string_view kCommented =
    "// servers the team shares\n"
    "{\n"
    "  \"mcpServers\": {\n"
    "    /* the docs server */\n"
    "    \"docs\": {\"url\": \"https://docs.example/mcp\"},\n"
    "  },\n"
    "}\n";

// Looks at the names directly in the folder, not in subfolders, and throws if the folder is
// missing. The order is unspecified, so callers index the result only after checking that it has
// one entry.
std::vector<std::string> backups_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".kestrune-backup-") != std::string::npos) names.push_back(name);
    }
    return names;
}

TEST(AgentJsonFile, AnEditGoesIntoTheDevelopersTextAndTakingItOutGivesTheTextBack) {
    Project p;
    put(p.root / ".cursor/mcp.json", kCommented);
    std::vector<std::string> warnings;
    AgentJsonForm form;
    auto value = read_agent_json(p.root, ".cursor/mcp.json", form, warnings);
    ASSERT_TRUE(value) << value.error().display();
    ASSERT_TRUE(form.commented);
    EXPECT_EQ(*value, json::parse(R"({"mcpServers":{"docs":{"url":"https://docs.example/mcp"}}})"));

    // A copy, so that only the `kestrune` entry differs from what was read.
    json edited = *value;
    edited["mcpServers"]["kestrune"] = {{"url", "http://127.0.0.1:9/mcp"}};
    // "plain" is a marker for the fallback text: getting it back would mean the edit was not
    // placed in the commented text.
    auto text = render_agent_json(p.root, ".cursor/mcp.json", form, edited, "plain", warnings);
    ASSERT_TRUE(text) << text.error().display();
    // The new entry follows `docs` at the same indentation and keeps the trailing comma style;
    // both comments stay where they were.
    EXPECT_EQ(*text,
              "// servers the team shares\n{\n  \"mcpServers\": {\n    /* the docs server */\n"
              "    \"docs\": {\"url\": \"https://docs.example/mcp\"},\n"
              "    \"kestrune\": {\n      \"url\": \"http://127.0.0.1:9/mcp\"\n    },\n  },\n}\n");
    EXPECT_EQ(parse_agent_json(*text).value(), edited);

    // Rendering only returns the text, so the test stores it itself before the disconnect read.
    put(p.root / ".cursor/mcp.json", *text);
    auto again = read_agent_json_for_disconnect(p.root, p.root / ".cursor/mcp.json", form, warnings);
    ASSERT_TRUE(again);
    (*again)["mcpServers"].erase("kestrune");
    // Compared with the original byte for byte, so removing the entry must also take out the line
    // breaks and comma that came with it.
    EXPECT_EQ(render_agent_json(p.root, ".cursor/mcp.json", form, *again, "plain", warnings).value(), kCommented);
    EXPECT_EQ(warnings, std::vector<std::string>{});
}

TEST(AgentJsonFile, StrictFilesGetThePlainFormAndUnreadableOnesAreMovedAside) {
    Project p;
    std::vector<std::string> warnings;
    AgentJsonForm form;
    put(p.root / "strict.json", R"({"a":1})");
    ASSERT_EQ(read_agent_json(p.root, "strict.json", form, warnings).value(), json({{"a", 1}}));
    EXPECT_FALSE(form.commented);
    // A strict file gets the caller's text back as it is, even though the value passed beside it
    // has changed.
    EXPECT_EQ(render_agent_json(p.root, "strict.json", form, json({{"a", 2}}), "plain", warnings).value(), "plain");

    // A missing file reads as an empty object and adds no warning: the single warning counted
    // below belongs to `broken.json`.
    EXPECT_EQ(read_agent_json(p.root, "missing.json", form, warnings).value(), json::object());
    put(p.root / "broken.json", "{ not json");
    EXPECT_EQ(read_agent_json(p.root, "broken.json", form, warnings).value(), json::object());
    EXPECT_EQ(backups_in(p.root).size(), 1u);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("was malformed; backed up to"), std::string::npos);

    // Emptied so that the comparison below sees only what the disconnect read adds. That read
    // fails on broken text, where the ordinary read backs it up and goes on with an empty object.
    warnings.clear();
    EXPECT_FALSE(read_agent_json_for_disconnect(p.root, p.root / "broken.json", form, warnings));
    EXPECT_EQ(warnings, std::vector<std::string>{(p.root / "broken.json").string() + " unparseable; left untouched"});
}

TEST(AgentJsonFile, AnEditThatCannotBePlacedBacksTheTextUpFirst) {
    Project p;
    // A key the developer wrote twice, of which the edit keeps one: which copy stays cannot be told.
    const std::string twice = "{\n  // twice\n  \"a\": 1,\n  \"a\": 2,\n}\n";
    put(p.root / "settings.json", twice);
    std::vector<std::string> warnings;
    AgentJsonForm form;
    auto value = read_agent_json(p.root, p.root / "settings.json", form, warnings);
    ASSERT_TRUE(value);
    // The later copy wins when the value is read, so nothing in the value shows that the key was
    // there twice.
    EXPECT_EQ(*value, json({{"a", 2}}));
    // The edit only adds `b`, but the rendered value holds one `a` where the text has two, and
    // that is enough to prevent an edit in place.
    auto text =
        render_agent_json(p.root, p.root / "settings.json", form, json({{"a", 2}, {"b", 3}}), "plain", warnings);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "plain");
    const auto backups = backups_in(p.root);
    ASSERT_EQ(backups.size(), 1u);
    // The backup holds the developer's exact text, comment and both copies included, since the
    // plain text would lose them.
    EXPECT_EQ(content_of(p.root / backups[0]), twice);
    ASSERT_EQ(warnings.size(), 1u);
    // The warning names `a`, the key that stood in the way, not the added `b`. Only its beginning
    // is compared.
    EXPECT_TRUE(warnings[0].starts_with((p.root / "settings.json").string() + " could not be edited in place (the key `a`"))
        << warnings[0];
}

TEST(AgentJsonFile, HoldsNothingMeansNothingOfTheDevelopersIsLeft) {
    // Emptiness is judged through the nesting: an object whose members are themselves empty
    // objects or arrays counts as nothing.
    EXPECT_TRUE(holds_nothing(json::parse(R"({"hooks":{"Stop":[]},"mcpServers":{}})")));
    EXPECT_TRUE(holds_nothing(json(nullptr)));
    EXPECT_FALSE(holds_nothing(json::parse(R"({"hooks":{"Stop":[{}]},"model":"x"})")));
    // `false` is a setting the developer chose, so it counts as content, unlike null.
    EXPECT_FALSE(holds_nothing(json::parse(R"({"flag":false})")));
}

}  // namespace
}  // namespace kestrune::integrations
