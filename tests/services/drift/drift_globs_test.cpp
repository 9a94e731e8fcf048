// The plan's glob dialect and the path form the globs see.
#include <gtest/gtest.h>

#include "services/drift/drift_globs.hpp"

namespace kestrune::services::drift {
namespace {

TEST(PlanGlobs, MatchWholePathsInThePlanDialect) {
    struct Case {
        const char* glob;
        const char* path;
        bool matches;
    };
    // Nested groups expand from the inside out: `{a,{b,c}/d}/x` stands for `a/x`, `b/d/x` and
    // `c/d/x`, which is why `c/d/x` matches and `c/x` does not. Both `!` and `^` negate a
    // character class.
    const Case cases[] = {
        {"*.md", "docs/guide/intro.md", true},  // `*` crosses `/`
        {"*.rs", "src/deep/x.rs", true},
        {"src/?.rs", "src/a.rs", true},
        {"src?a.rs", "src/a.rs", true},         // so does `?`
        {"src", "src/a.rs", false},             // the whole path, never a part
        {"SRC/**", "src/a.rs", false},          // case counts
        {"**/x", "x", true},
        {"**/x", "a/b/x", true},
        {"**/x", "x/a", false},
        {"x/**", "x/a/b", true},
        {"x/**", "x", false},
        {"a/**/b", "a/b", true},
        {"a/**/b", "a/c/d/b", true},
        {"**", "any/path/at/all", true},
        {"a**", "a/b/c", true},                 // not a whole component: a plain star
        {"src\\**", "src/a.rs", true},          // a backslash is a separator
        {"src\\a.rs", "src/a.rs", true},
        {"{a,b}/x", "b/x", true},
        {"{a,{b,c}/d}/x", "c/d/x", true},       // groups nest
        {"{a,{b,c}/d}/x", "c/x", false},
        {"{src,lib}/**", "lib/q/r.rs", true},
        {"a,b", "a,b", true},                   // a comma outside a group is itself
        {"[abc].rs", "b.rs", true},
        {"[!abc].rs", "b.rs", false},
        {"[^abc].rs", "d.rs", true},
        {"[a-c]x", "bx", true},
        {"[*]", "*", true},                     // a metacharacter, literally
        {"[*]", "a", false},
        {"./src/**", "src/a.rs", false},        // a glob's leading "./" stays literal
        {"./src/**", "./src/a.rs", true},
        {"", "", true},
        {"", "a", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.glob) + " on " + c.path);
        auto glob = compile_plan_glob(c.glob);
        // Stops at the first glob that fails to compile, because the next line dereferences the
        // result.
        ASSERT_TRUE(glob.has_value()) << glob.error().to_string();
        EXPECT_EQ(glob->matches(c.path), c.matches);
    }
}

// Every message quotes the whole glob as the plan wrote it, then gives the reason. In `{a,{b}` the
// single `}` closes the inner group, so the outer one is reported as unclosed.
TEST(PlanGlobs, MalformedGlobsSayWhy) {
    struct Case {
        const char* glob;
        const char* error;
    };
    const Case cases[] = {
        {"src/[", "error parsing glob 'src/[': unclosed character class; missing ']'"},
        {"[z-a]", "error parsing glob '[z-a]': invalid range; 'z' > 'a'"},
        {"src/{a", "error parsing glob 'src/{a': unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)"},
        {"b}/**", "error parsing glob 'b}/**': unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)"},
        {"{a,{b}", "error parsing glob '{a,{b}': unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)"},
    };
    for (const auto& c : cases) {
        auto glob = compile_plan_glob(c.glob);
        ASSERT_FALSE(glob.has_value()) << c.glob;
        EXPECT_EQ(glob.error().to_string(), c.error);
    }
}

TEST(PlanGlobs, PathsLoseOneLeadingDotSlashAndTheirBackslashes) {
    struct Case {
        const char* path;
        const char* seen;
    };
    // The prefix is looked for in the path as given, before backslashes count as separators: `.\a`
    // becomes `./a` and keeps its dot, while `./src/a.rs` loses it. Only one prefix goes, so
    // `././a` still starts with `./`. Case, `..` and a trailing slash pass through unchanged.
    const Case cases[] = {
        {"./src/a.rs", "src/a.rs"}, {"././a", "./a"},         {"./", ""},         {".", "."},
        {"src\\lib\\a.rs", "src/lib/a.rs"}, {".\\a", "./a"}, {"../a/", "../a/"}, {"SRC/A", "SRC/A"},
    };
    for (const auto& c : cases) EXPECT_EQ(plan_glob_path(c.path), c.seen) << c.path;
}

}  // namespace
}  // namespace kestrune::services::drift
