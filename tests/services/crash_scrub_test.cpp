// Crash-report scrubbing: root spellings, rule order, both stages and the event hooks.
#include "services/crash_report/scrub.hpp"

#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "services/crash_report/hooks.hpp"
#include "services/crash_report/install_id.hpp"
#include "services/monitor/project_root.hpp"

namespace kestrune::services::crash_report {
namespace {

using nlohmann::json;

// The scrubbed text, or the input itself when the scrubber reports no change.
std::string scrubbed(const std::string& text, const std::string& home, const std::vector<std::string>& roots) {
    return scrub_text(text, home, roots).value_or(text);
}

struct VariantCase {
    std::string root;
    std::vector<std::string> forms;
    bool ignore_case;
};

TEST(CrashScrubTest, RootVariantsCoverEverySpellingOfARoot) {
    const std::vector<VariantCase> cases = {
        {R"(C:\Users\ana\proj)",
         {R"(\\\\?\\C:\\Users\\ana\\proj)", R"(\\?\C:\Users\ana\proj)", R"(C:\\Users\\ana\\proj)",
          R"(C:\Users\ana\proj)", "/mnt/c/Users/ana/proj", "/c/Users/ana/proj", "C:/Users/ana/proj"},
         true},
        // The extended-length prefix and trailing separators are not part of the root.
        {R"(\\?\D:/data\x\/)",
         {R"(\\\\?\\D:\\data\\x)", R"(\\?\D:\data\x)", R"(D:\\data\\x)", R"(D:\data\x)", "/mnt/d/data/x", "/d/data/x",
          "D:/data/x"},
         true},
        {"/home/ana",
         {R"(\\\\?\\\\home\\ana)", R"(\\?\\home\ana)", R"(\\home\\ana)", R"(\home\ana)", "/home/ana"},
         false},
    };
    for (const auto& c : cases) {
        const auto variants = root_path_variants(c.root);
        std::vector<std::string> forms;
        for (const auto& v : variants) {
            forms.push_back(v.form);
            EXPECT_EQ(v.ignore_ascii_case, c.ignore_case) << c.root << " " << v.form;
        }
        EXPECT_EQ(forms, c.forms) << c.root;
    }
}

TEST(CrashScrubTest, RootsWithoutAFolderHaveNoVariants) {
    for (const std::string root : {"", "C:", R"(C:\)", "c:/", "\\", "/", "//", R"(\\?\C:\)", "\xC3\xA9/x"}) {
        EXPECT_TRUE(root_path_variants(root).empty()) << root;
        EXPECT_EQ(replace_known_roots(root + "/x", "", {root}), std::nullopt) << root;
    }
}

struct TextCase {
    std::string text;
    std::string expected;
};

void expect_scrubbed(const std::vector<TextCase>& cases, const std::string& home, const std::vector<std::string>& roots) {
    for (const auto& c : cases) {
        const auto result = scrub_text(c.text, home, roots);
        EXPECT_EQ(result.value_or(c.text), c.expected) << c.text;
        // No change is reported as such, so callers keep their string.
        EXPECT_EQ(result.has_value(), c.text != c.expected) << c.text;
    }
}

TEST(CrashScrubTest, ProjectRootOnAWindowsDriveInAnySpelling) {
    expect_scrubbed(
        {
            {"c:/users/ana/proj/x", "<project>/x"},
            {R"(C:\USERS\ana\PROJ\x)", R"(<project>\x)"},
            {"/mnt/c/Users/ana/proj/src", "<project>/src"},
            {"/C/users/ana/proj", "<project>"},
            {R"(\\?\C:\Users\ana\proj\x)", R"(<project>\x)"},
            // The right side must end the name; the left side is not checked.
            {R"(xC:\Users\ana\proj)", "x<project>"},
            {R"(C:\Users\ana\proj2\x)", "<path>"},
            {R"(C:\Users\ana\proj_x)", "<path>"},
            {"C:\\Users\\ana\\proj\xC3\xA9", "<path>"},
            {R"(C:\Users\ana\proj.old)", "<path>"},
            {R"(see C:\Users\ana\proj.)", "see <project>."},
            {"C:\\Users\\ana\\proj.\tnext", "<project>.\tnext"},
            {R"("C:\Users\ana\proj")", R"("<project>")"},
            {"/mnt/d/data/x", "/mnt/d/data/x"},
        },
        "", {R"(C:\Users\ana\proj)"});
}

TEST(CrashScrubTest, EscapedRootKeepsTheEscapedRemainderInStageOne) {
    const std::vector<std::string> roots = {R"(C:\Users\ana\proj)"};
    EXPECT_EQ(replace_known_roots(R"(C:\\Users\\ana\\proj\\x)", "", roots), R"(<project>\\x)");
    EXPECT_EQ(replace_known_roots(R"(\\\\?\\C:\\Users\\ana\\proj)", "", roots), "<project>");
}

TEST(CrashScrubTest, WorkedExampleWithProjectInsideHome) {
    expect_scrubbed(
        {{R"(open C:\Users\ana\proj\src\main.rs failed; see C:\Users\ana\notes.txt and D:\My Files\log.txt.)",
          R"(open <project>\src\main.rs failed; see ~\notes.txt and <path>.)"}},
        R"(C:\Users\ana)", {R"(C:\Users\ana\proj)"});
}

TEST(CrashScrubTest, LongerRootWinsAndProjectBeatsAnIdenticalHome) {
    struct Case {
        std::string home;
        std::vector<std::string> roots;
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"/home/ana", {"/home/ana/proj"}, "/home/ana/proj/a and /home/ana/b", "<project>/a and ~/b"},
        // Order of the remembered roots does not matter: the longer needle applies first.
        {"", {"/home/ana", "/home/ana/proj"}, "/home/ana/proj/a /home/ana/b", "<project>/a <project>/b"},
        {"/home/ana", {"/home/ana"}, "/home/ana/x", "<project>/x"},
        {"/home/ana/", {"/home/ana"}, "/home/ana", "<project>"},
        // Equal lengths go by bytes: "C:\x" sorts before "c:\X", but "/mnt/c/X" before "/mnt/c/x".
        {R"(c:\X)", {R"(C:\x)"}, R"(c:\x\y)", R"(<project>\y)"},
        {R"(c:\X)", {R"(C:\x)"}, "/mnt/c/x/y", "~/y"},
        // Roots that are not drive roots match byte for byte.
        {"/home/ana", {}, "/HOME/ana/x", "/HOME/ana/x"},
        {"/home/ana", {}, "/home/ana-old/x", "<path>"},
        {"/home/ana", {}, "cd /home/ana; ls", "cd ~; ls"},
        {"/home/ana", {}, "/home/ana.bak", "<path>"},
    };
    for (const auto& c : cases) EXPECT_EQ(scrubbed(c.text, c.home, c.roots), c.expected) << c.text;
}

TEST(CrashScrubTest, OtherAbsolutePathsBecomePathPlaceholder) {
    expect_scrubbed(
        {
            {R"(\\server\share\file.txt)", "<path>"},
            {R"(\\\\server\\share)", "<path>"},
            {R"(\\?\UNC\server\share\f)", "<path>"},
            {R"(\\?\C:\x)", "<path>"},
            {R"(at \\\\?\\C:\\x)", "at <path>"},
            {R"(a\\server)", R"(a\\server)"},
            {R"(\\ server)", R"(\\ server)"},
            {"/home/ana/x", "<path>"},
            {"/Users/ana/Library", "<path>"},
            {"/c/Users/ana", "<path>"},
            {"/mnt/c/Users/ana", "<path>"},
            {"x/home/ana", "x/home/ana"},
            {"/home/ ana", "/home/ ana"},
            {"/home//x", "/home//x"},
            {"/home/\"x", "/home/\"x"},
            {"/home/", "/home/"},
            {"/usr/lib/x and /tmp/y and /mnt/d/data", "/usr/lib/x and /tmp/y and /mnt/d/data"},
            {"https://example.com/home/x", "https://example.com/home/x"},
            {"ab:\\x", "ab:\\x"},
            {"src/main.rs", "src/main.rs"},
        },
        "", {});
}

TEST(CrashScrubTest, PathEndTrimsPunctuationAndContinuesOverPlainSpaces) {
    expect_scrubbed(
        {
            {R"(D:\a (b))", "<path> (b)"},
            {R"((see D:\a\b),)", "(see <path>),"},
            {R"(D:\My Files\log.txt.)", "<path>."},
            {R"(D:\My  Files\x;)", "<path>;"},
            {R"(D:\My  Big Files\x)", R"(<path>  Big Files\x)"},
            {R"(D:\a D:\b)", "<path> <path>"},
            {R"(D:\a https://x.org/y)", "<path> https://x.org/y"},
            {R"(D:\a ~\x)", R"(<path> ~\x)"},
            {R"(D:\a <project>\x)", R"(<path> <project>\x)"},
            {"D:\\a\tb\\c", "<path>\tb\\c"},
            {"D:\\a\xC2\xA0" "b\\c", "<path>\xC2\xA0" "b\\c"},
            {R"("C:\x y")", R"("<path> y")"},
            {R"('C:\x\y z\w' and more)", R"('<path>' and more)"},
        },
        "", {});
}

TEST(CrashScrubTest, PathStartReportsTheSpanIncludingAnExtendedPrefix) {
    struct Case {
        std::string text;
        std::size_t pos;
        std::optional<std::size_t> start;
    };
    const std::vector<Case> cases = {
        {R"(\\?\C:\x)", 4, 0},
        {R"(a \\\\?\\C:\\x)", 9, 2},
        {R"(C:\x)", 0, 0},
        {R"(C:x)", 0, std::nullopt},
        {R"(C:)", 0, std::nullopt},
        {R"(-C:\x)", 1, std::nullopt},
        {R"(\\C:\x)", 0, std::nullopt},
        {"/home/a", 0, 0},
        {"~/home/a", 1, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(path_start_at(c.text, c.pos), c.start) << c.text << " @" << c.pos;
}

TEST(CrashScrubTest, TokenEndsAtUnicodeSpaceOrQuote) {
    struct Case {
        std::string text;
        std::size_t expected;
    };
    const std::vector<Case> cases = {
        {"abc", 3}, {"ab c", 2}, {"ab\"c", 2}, {"ab'c", 2}, {"ab`c", 2}, {"ab\xE3\x80\x80" "c", 2}, {"a(b)", 4}};
    for (const auto& c : cases) EXPECT_EQ(path_token_end(c.text, 0), c.expected) << c.text;
}

json sample_event() {
    return json::parse(R"json({
      "server_name": "ana-laptop",
      "message": "failed in /home/ana/proj/src",
      "culprit": "/home/ana/x",
      "fingerprint": ["frontend", "/home/ana/proj/ui", "GET", "/home/bob/r"],
      "transaction": "open /home/bob/y",
      "logentry": {"message": "read {} failed", "params": ["/home/ana/proj/a", 7, {"p": "/home/ana/z"}]},
      "exception": {"values": [{"type": "Panic /home/ana/t", "value": "at /home/ana/proj/lib.rs:3",
                                "stacktrace": {"frames": [{"abs_path": "/home/ana/proj/lib.rs"}]}}]},
      "extra": {"/home/ana/key": ["/home/ana/proj/e", true, null, 1.5]},
      "tags": {"/home/ana/tag": "/home/ana/v"},
      "contexts": {
        "os": {"type": "os", "name": "Linux /home/ana/os"},
        "custom": {"where": "/home/ana/c", "n": 3},
        "trace": {"type": "trace", "op": "/home/ana/op", "description": "load /home/ana/d",
                  "data": {"/home/ana/k": "/home/carl/q"}}
      },
      "breadcrumbs": {"values": [{"type": "default", "category": "/home/ana/cat",
                                  "message": "saw /home/ana/b", "data": {"f": "/home/ana/proj/g"}}]},
      "debug_meta": {"images": [{"code_file": "/home/ana/proj/target/app", "debug_file": "/home/dan/lib.debug"}]},
      "user": {"id": "someone", "email": "a@b.c", "ip_address": "1.2.3.4"}
    })json");
}

TEST(CrashScrubTest, BeforeSendScrubsFreeTextsOnlyAndSetsTheInstallUser) {
    const ScrubInputs inputs{true, "/home/ana", {"/home/ana/proj"}, "install-1"};
    const auto out = before_send(sample_event(), inputs);
    ASSERT_TRUE(out.has_value());
    const json expected = json::parse(R"json({
      "message": "failed in <project>/src",
      "culprit": "~/x",
      "fingerprint": ["frontend", "<project>/ui", "GET", "<path>"],
      "transaction": "open <path>",
      "logentry": {"message": "read {} failed", "params": ["<project>/a", 7, {"p": "~/z"}]},
      "exception": {"values": [{"type": "Panic /home/ana/t", "value": "at <project>/lib.rs:3",
                                "stacktrace": {"frames": [{"abs_path": "/home/ana/proj/lib.rs"}]}}]},
      "extra": {"/home/ana/key": ["<project>/e", true, null, 1.5]},
      "tags": {"/home/ana/tag": "~/v"},
      "contexts": {
        "os": {"type": "os", "name": "Linux /home/ana/os"},
        "custom": {"where": "~/c", "n": 3},
        "trace": {"type": "trace", "op": "/home/ana/op", "description": "load ~/d",
                  "data": {"/home/ana/k": "<path>"}}
      },
      "breadcrumbs": {"values": [{"type": "default", "category": "/home/ana/cat",
                                  "message": "saw ~/b", "data": {"f": "<project>/g"}}]},
      "debug_meta": {"images": [{"code_file": "<project>/target/app", "debug_file": "/home/dan/lib.debug"}]},
      "user": {"id": "install-1"}
    })json");
    EXPECT_EQ(*out, expected) << out->dump(2);
}

// A project folder outside the home folder is no path stage 2 recognises: only the remembered
// roots keep it out of a report, so the hooks take them afresh for every report and breadcrumb.
TEST(CrashScrubTest, TheHooksScrubEveryRememberedProjectRoot) {
    const std::string root = "/srv/work/acme-" + std::to_string(::getpid());
    const json event = {{"message", "open " + root + "/src/app.c failed"}, {"fingerprint", {"frontend", root, "GET"}}};
    CRASH_REPORTING_ACTIVE.store(true);
    const auto before = before_send_hook(event, "/home/ana");
    ASSERT_TRUE(before.has_value());
    EXPECT_EQ((*before)["message"], "open " + root + "/src/app.c failed") << "not remembered yet";

    monitor::remember_project_root("scrub-test-project", root);
    const auto after = before_send_hook(event, "/home/ana");
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ((*after)["message"], "open <project>/src/app.c failed");
    EXPECT_EQ((*after)["fingerprint"], (json{"frontend", "<project>", "GET"}));
    const auto crumb = before_breadcrumb_hook(json{{"message", "watching " + root}}, "/home/ana");
    ASSERT_TRUE(crumb.has_value());
    EXPECT_EQ((*crumb)["message"], "watching <project>");
    switch_crash_reporting_off();
}

TEST(CrashScrubTest, WithoutInstallIdTheReportHasNoUser) {
    const auto out = before_send(sample_event(), ScrubInputs{true, "", {}, std::nullopt});
    ASSERT_TRUE(out.has_value());
    EXPECT_FALSE(out->contains("user"));
    EXPECT_FALSE(out->contains("server_name"));
    EXPECT_EQ((*out)["culprit"], "<path>");
}

TEST(CrashScrubTest, NothingLeavesWhileReportingIsOff) {
    const ScrubInputs off{false, "/home/ana", {}, "install-1"};
    EXPECT_EQ(before_send(sample_event(), off), std::nullopt);
    EXPECT_EQ(before_breadcrumb(json{{"message", "x"}}, off), std::nullopt);
}

TEST(CrashScrubTest, BeforeBreadcrumbScrubsMessageAndDataValues) {
    const ScrubInputs on{true, "/home/ana", {"/home/ana/proj"}, std::nullopt};
    const auto out = before_breadcrumb(
        json::parse(R"({"type": "http", "level": "warning", "category": "/home/ana/c", "message": "in /home/ana/proj",
                        "data": {"/home/ana/k": ["/home/ana/x", 2]}})"),
        on);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, json::parse(R"({"type": "http", "level": "warning", "category": "/home/ana/c",
                                    "message": "in <project>", "data": {"/home/ana/k": ["~/x", 2]}})"));
}

}  // namespace
}  // namespace kestrune::services::crash_report
