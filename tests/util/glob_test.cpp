#include "util/glob/glob.hpp"
#include "util/glob/gitignore.hpp"

#include <gtest/gtest.h>

namespace kestrune::util::glob {
namespace {

struct MatchCase {
    const char* glob;
    const char* path;
    bool matches;
};

void expect_matches(const std::vector<MatchCase>& cases, GlobOptions options) {
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.glob) + " on " + c.path);
        auto glob = Glob::compile(c.glob, options);
        ASSERT_TRUE(glob.has_value()) << glob.error().to_string();
        EXPECT_EQ(glob->matches(c.path), c.matches);
    }
}

TEST(Glob, DefaultDialectStarsCrossSeparatorsAndCaseCounts) {
    expect_matches({
                       {"**/*.png", "img/logo.png", true},
                       {"**/*.png", "img/logo.PNG", false},
                       {"**/*.png", "logo.png", true},
                       {"*.md", "docs/x.md", true},  // `*` crosses `/`
                       {"**/node_modules", "node_modules", true},
                       {"**/node_modules", "web/node_modules", true},
                       {"**/node_modules", "web/node_modules/x", false},
                       {"**/node_modules/**", "web/node_modules/react/index.js", true},
                       {"**/node_modules/**", "node_modules", false},
                       {"**/target", "target", true},
                       {"**/target", "src/mytarget", false},
                       {"**/.git", "/abs/.git", true},
                       {"a/**/b", "a/b", true},
                       {"a/**/b", "a/x/y/b", true},
                       {"a/**", "a", false},
                       {"a/**", "a/x/y", true},
                       {"**", "anything/at/all", true},
                       {"a**b", "a/x/b", true},  // not a whole component: two plain stars
                       {"?.rs", "a.rs", true},
                       {"?.rs", "ab.rs", false},
                       {"[abc].rs", "b.rs", true},
                       {"[!abc].rs", "b.rs", false},
                       {"[a-c]x", "bx", true},
                       {"[]]", "]", true},
                       {"[-a]", "-", true},
                       {"{foo,bar}.txt", "bar.txt", true},
                       {"{foo,bar}.txt", "baz.txt", false},
                       {"\\*.txt", "*.txt", true},
                       {"\\*.txt", "a.txt", false},
                       {"a.b", "axb", false},
                       {"(x)|y", "(x)|y", true},
                   },
                   {});
}

TEST(Glob, CaseInsensitiveAndLiteralSeparatorOptions) {
    expect_matches({{"**/*.LOG", "logs/a.log", true}, {"*.md", "README.MD", true}, {"ÉTÉ/*", "été/x", true}},
                   {.case_insensitive = true});
    expect_matches({{"*.md", "docs/x.md", false}, {"?", "/", false}, {"**/*.md", "docs/x.md", true}},
                   {.literal_separator = true});
}

TEST(Glob, MalformedGlobsAreRefusedWithTheirReason) {
    struct Case {
        const char* glob;
        const char* why;
    };
    const Case cases[] = {
        {"[abc*", "unclosed character class; missing ']'"},
        {"{a,b", "unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)"},
        {"a}", "unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)"},
        {"{a,{b}}", "nested alternate groups are not allowed"},
        {"a\\", "dangling '\\'"},
        {"[z-a]", "invalid range; 'z' > 'a'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.glob);
        auto glob = Glob::compile(c.glob);
        ASSERT_FALSE(glob.has_value());
        EXPECT_EQ(glob.error().kind(), AppError::Kind::Invalid);
        EXPECT_EQ(glob.error().to_string(), std::string("error parsing glob '") + c.glob + "': " + c.why);
    }
}

TEST(Glob, AnUnclosedClassCanBeTakenLiterally) {
    auto glob = Glob::compile("[abc*", {.allow_unclosed_class = true});
    ASSERT_TRUE(glob.has_value());
    EXPECT_TRUE(glob->matches("[abcdef"));
    EXPECT_FALSE(glob->matches("a"));
}

TEST(GlobSet, MatchesWhenAnyGlobMatchesAndEmptyMatchesNothing) {
    std::vector<Glob> globs;
    for (const char* g : {"**/*.png", "**/dist/**"}) globs.push_back(*Glob::compile(g));
    auto set = GlobSet::build(globs);
    ASSERT_TRUE(set.has_value());
    EXPECT_TRUE(set->matches("a/b.png"));
    EXPECT_TRUE(set->matches("web/dist/app.js"));
    EXPECT_FALSE(set->matches("src/main.rs"));
    EXPECT_FALSE(GlobSet().matches("anything"));
}

Gitignore gitignore_of(std::string_view text) {
    GitignoreBuilder builder({.case_insensitive = true, .allow_unclosed_class = true});
    EXPECT_TRUE(builder.add_text(text).empty());
    auto built = builder.build();
    EXPECT_TRUE(built.has_value());
    return *built;
}

TEST(Gitignore, LastMatchingRuleDecides) {
    const auto rules = gitignore_of("# build output\n*.log\n!keep.log\nlogs/\n/root-only.txt\ndocs/*.md\n"
                                    "trailing.txt   \n\\#literal\n\\!bang\nescaped\\ \n[unclosed\r\n");
    struct Case {
        const char* path;
        bool is_dir;
        GitignoreMatch expected;
    };
    const Case cases[] = {
        {"a.log", false, GitignoreMatch::Ignore},
        {"deep/dir/a.LOG", false, GitignoreMatch::Ignore},  // case folded
        {"keep.log", false, GitignoreMatch::Whitelist},
        {"logs", true, GitignoreMatch::Ignore},
        {"logs", false, GitignoreMatch::None},  // folder-only rule
        {"logs/x.txt", false, GitignoreMatch::None},  // the ancestor walk is the caller's
        {"root-only.txt", false, GitignoreMatch::Ignore},
        {"sub/root-only.txt", false, GitignoreMatch::None},
        {"docs/a.md", false, GitignoreMatch::Ignore},
        {"docs/sub/a.md", false, GitignoreMatch::None},  // `*` does not cross `/`
        {"trailing.txt", false, GitignoreMatch::Ignore},
        {"#literal", false, GitignoreMatch::Ignore},
        {"!bang", false, GitignoreMatch::Ignore},
        {"escaped ", false, GitignoreMatch::Ignore},
        {"[unclosed", false, GitignoreMatch::Ignore},  // an unclosed class is literal
        {"src/m.c", false, GitignoreMatch::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(rules.matched(c.path, c.is_dir), c.expected);
    }
}

TEST(Gitignore, BadLinesAreReportedAndSkippedWhileGoodOnesStay) {
    GitignoreBuilder builder({.case_insensitive = true, .allow_unclosed_class = true});
    const auto errors = builder.add_text("\xEF\xBB\xBF*.tmp\n{a,b\n*.bak\n");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].starts_with("line 2: error parsing glob")) << errors[0];
    auto rules = builder.build();
    ASSERT_TRUE(rules.has_value());
    EXPECT_EQ(rules->matched("x.tmp", false), GitignoreMatch::Ignore);  // byte-order mark skipped
    EXPECT_EQ(rules->matched("x.bak", false), GitignoreMatch::Ignore);
}

TEST(Gitignore, CaseSensitiveBuilderKeepsCase) {
    GitignoreBuilder builder({});
    ASSERT_TRUE(builder.add_line("*.log").has_value());
    auto rules = builder.build();
    ASSERT_TRUE(rules.has_value());
    EXPECT_EQ(rules->matched("a.LOG", false), GitignoreMatch::None);
}

}  // namespace
}  // namespace kestrune::util::glob
