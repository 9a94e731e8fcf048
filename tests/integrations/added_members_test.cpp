// The note of what Kestrune put into the developer's agent files: what a disconnect may take out
// with it, and how the note keeps across connects.
#include "integrations/added_members.hpp"
#include "integrations/gitignore_entries.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "integrations/project_files.hpp"
#include "integrations/strict_json.hpp"

namespace kestrune::integrations {
namespace {

using namespace test;
using nlohmann::json;

constexpr std::string_view kNoted = ".gemini/settings.json";

TEST(AddedMembers, OnlyWhatTheConnectPutInAndStillHoldsNothingGoes) {
    struct Case {
        const char* what;
        std::optional<std::string> before;  // none: the connect made the file
        std::string after_connect;
        std::string after_strip;  // what the disconnect left once Kestrune's own entries were out
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"the developer's empty containers stay", R"({"mcpServers": {}, "hooks": {}})",
         R"({"mcpServers": {"kestrune": {}}, "hooks": {"Stop": [1]}})", R"({"mcpServers": {}, "hooks": {"Stop": []}})",
         R"({"mcpServers": {}, "hooks": {}})"},
        {"what the connect added goes, the developer's members stay", R"({"theme": "dark"})",
         R"({"theme": "dark", "version": 1, "hooks": {"Stop": [1]}})", R"({"theme": "dark", "version": 1, "hooks": {"Stop": []}})",
         R"({"theme": "dark"})"},
        {"a container the developer filled since stays", R"({"theme": "dark"})", R"({"theme": "dark", "hooks": {"Stop": [1]}})",
         R"({"theme": "dark", "hooks": {"Stop": [], "AfterTool": [{"command": "mine"}]}})",
         R"({"theme": "dark", "hooks": {"AfterTool": [{"command": "mine"}]}})"},
        {"a file the connect made is left empty", std::nullopt, R"({"mcpServers": {"kestrune": {}}})", R"({"mcpServers": {}})",
         R"({})"},
    };
    for (const Case& c : cases) {
        Project p;
        std::vector<std::string> warnings;
        const std::optional<json> before = c.before ? std::optional<json>(json::parse(*c.before)) : std::nullopt;
        note_added_members(p.root, kNoted, before ? &*before : nullptr, json::parse(c.after_connect), warnings);
        EXPECT_TRUE(warnings.empty()) << c.what;
        const AddedMembers added = added_members(p.root, kNoted);
        EXPECT_EQ(added.created_file, !c.before) << c.what;

        json plain = json::parse(c.after_strip);
        drop_added_members(plain, added);
        EXPECT_EQ(plain, json::parse(c.expected)) << c.what;
        // The files Kestrune keeps as written (Gemini CLI, Antigravity) get the same answer.
        OrderedJson ordered = *parse_ordered_json(c.after_strip);
        drop_added_members(ordered, added);
        EXPECT_EQ(ordered, *parse_ordered_json(c.expected)) << c.what;
    }
}

TEST(AddedMembers, TheNoteGrowsAcrossConnectsIsLeftAloneWhenNothingIsNewAndGoesWithTheLastFile) {
    Project p;
    const fs::path note = p.root / ".kestrune/agent-files.json";
    std::vector<std::string> warnings;
    const json developer = json::parse(R"({"mcpServers": {}})");
    note_added_members(p.root, kNoted, &developer, json::parse(R"({"mcpServers": {"kestrune": {}}, "hooks": {}})"), warnings);
    const json connected = json::parse(R"({"mcpServers": {"kestrune": {}}, "hooks": {}})");
    struct stat first {};
    ASSERT_EQ(::stat(note.c_str(), &first), 0);

    // A restart finds everything in place: nothing new to note, and the note is not rewritten.
    note_added_members(p.root, kNoted, &connected, connected, warnings);
    struct stat again {};
    ASSERT_EQ(::stat(note.c_str(), &again), 0);
    EXPECT_EQ(again.st_ino, first.st_ino);

    // A later connect that puts something else in adds it; a member once noted stays noted.
    note_added_members(p.root, kNoted, &connected, json::parse(R"({"mcpServers": {"kestrune": {}}, "hooks": {}, "x": 1})"),
                       warnings);
    note_added_members(p.root, ".cursor/hooks.json", nullptr, json::parse(R"({"version": 1})"), warnings);
    const AddedMembers added = added_members(p.root, kNoted);
    EXPECT_FALSE(added.created_file);
    EXPECT_EQ(added.members, (std::vector<std::vector<std::string>>{{"hooks"}, {"mcpServers", "kestrune"}, {"x"}}));
    EXPECT_TRUE(warnings.empty());

    forget_added_members(p.root, kNoted);
    EXPECT_TRUE(added_members(p.root, kNoted).members.empty());
    EXPECT_TRUE(added_members(p.root, ".cursor/hooks.json").created_file);
    forget_added_members(p.root, ".cursor/hooks.json");
    EXPECT_FALSE(fs::exists(note));
    EXPECT_FALSE(fs::exists(p.root / ".kestrune")) << "the folder goes with the note it held alone";
}

TEST(AddedMembers, WithoutAReadableNoteNothingBeyondKestrunesEntriesGoes) {
    Project p;
    put(p.root / ".kestrune/agent-files.json", "{ not a note");
    const AddedMembers added = added_members(p.root, kNoted);
    EXPECT_FALSE(added.created_file);
    EXPECT_TRUE(added.members.empty());
    json value = json::parse(R"({"mcpServers": {}, "hooks": {}})");
    EXPECT_FALSE(drop_added_members(value, added));
    EXPECT_EQ(value, json::parse(R"({"mcpServers": {}, "hooks": {}})"));
}

// A disconnect takes away the files and folders the connect made once they hold nothing, and
// leaves the developer's own, empty or not.
TEST(AddedMembers, WhatAConnectMadeGoesWhenLeftEmptyAndTheDevelopersOwnStays) {
    Project p;
    put(p.root / ".codex/keep.txt", "mine\n");
    fs::create_directories(p.root / ".claude");
    const std::vector<fs::path> files = {p.root / ".codex/config.toml", p.root / ".cursor/rules/kestrune.md",
                                         p.root / ".cursor/mcp.json", p.root / ".claude/settings.json",
                                         p.root / ".mcp.json"};
    const AbsentEntries absent = absent_entries(p.root, files);
    EXPECT_EQ(absent.folders, (std::vector<std::string>{".cursor/", ".cursor/rules/"}));
    for (const fs::path& file : files) put(file, "{\"mcpServers\": {\"kestrune\": {}}}");
    std::vector<std::string> warnings;
    note_made_entries(p.root, absent, warnings);
    ASSERT_TRUE(warnings.empty()) << warnings[0];

    // What the disconnects left: blank text, JSON of empty containers, and the developer's own server.
    put(p.root / ".codex/config.toml", "");
    put(p.root / ".cursor/rules/kestrune.md", "\n");
    put(p.root / ".cursor/mcp.json", "{\"mcpServers\": {}}");
    put(p.root / ".claude/settings.json", "{\"hooks\": {\"Stop\": []}}");
    put(p.root / ".mcp.json", "{\"mcpServers\": {\"github\": {\"command\": \"gh\"}}}");
    remove_made_and_left_empty(p.root, files, warnings);
    EXPECT_TRUE(warnings.empty()) << warnings[0];
    // A made file that holds the developer's own server and nothing of the program's is theirs
    // now: it stays, and the program's note of it goes with the note's folder.
    EXPECT_EQ(tree_of(p.root), (std::vector<std::string>{".claude", ".codex", ".codex/keep.txt", ".mcp.json"}));
    EXPECT_EQ(content_of(p.root / ".mcp.json"), "{\"mcpServers\": {\"github\": {\"command\": \"gh\"}}}");
}

}  // namespace
}  // namespace kestrune::integrations
