/*
 * Checks the parser that turns the body of a Rust use declaration into the paths it imports and
 * the names they bind. leaves_of renders a result as short strings, so one table can hold both
 * accepted and refused bodies. Two further tests look at the cost the parser reports: one for a
 * nest that passes the depth limit, one for a budget that is a single unit too small.
 */
#include "context_engine/topology/use_tree.hpp"

#include <gtest/gtest.h>

namespace kestrune::context_engine::topology {
namespace use_tree_test {
namespace {

// Each leaf as "path=binding", or "path" when it binds nothing; none when the body is refused.
std::optional<std::vector<std::string>> leaves_of(std::string_view body) {
    // SIZE_MAX leaves the budget out of play, so a refusal seen here comes from the body itself.
    const auto leaves = read_use_tree(body, SIZE_MAX).leaves;
    // A refused body and a body that imports nothing are different results: "crate::a}" gives
    // nullopt, while "a::{}" gives an empty list.
    if (!leaves) return std::nullopt;
    std::vector<std::string> shown;
    for (const UseLeaf& leaf : *leaves) shown.push_back(leaf.binding ? leaf.path + "=" + *leaf.binding : leaf.path);
    return shown;
}

// Builds a body with one leaf at the given depth. Depth 2 gives "crate::{a::{a}}", whose only path
// is crate::a::a.
std::string nested_braces(int depth) {
    std::string body = "crate";
    for (int i = 0; i < depth; ++i) body += "::{a";
    for (int i = 0; i < depth; ++i) body += "}";
    return body;
}

struct ParseCase {
    std::string_view name;
    std::string body;
    // nullopt means the whole body must be refused; no partial list of leaves is accepted.
    std::optional<std::vector<std::string>> leaves;
};

TEST(UseTreeTest, ReadsEveryImportedPathWithItsBinding) {
    using Leaves = std::vector<std::string>;
    const std::vector<ParseCase> cases = {
        {"one path", " crate::api::users::Handler", Leaves{"crate::api::users::Handler=Handler"}},
        {"groups, self and aliases", "crate::api::{self, users::{Handler as H, list}}",
         Leaves{"crate::api=api", "crate::api::users::Handler=H", "crate::api::users::list=list"}},
        {"a glob binds nothing", "super::*", Leaves{"super"}},
        {"an alias", "std::io::Result as IoResult", Leaves{"std::io::Result=IoResult"}},
        {"an alias _ binds nothing", "crate::Trait as _", Leaves{"crate::Trait"}},
        {"a leading separator goes", "::other::item", Leaves{"other::item=item"}},
        {"a separator inside a group goes too", "a::{::b, c}", Leaves{"a::b=b", "a::c=c"}},
        {"a lone self imports nothing", "self", Leaves{}},
        {"self inside a group with no prefix imports nothing", "{self, a}", Leaves{"a=a"}},
        {"self first is a segment", "self::inner::Thing", Leaves{"self::inner::Thing=Thing"}},
        {"self with an alias", "crate::api::{self as web}", Leaves{"crate::api=web"}},
        {"the leaf super", "super::{self}", Leaves{"super=super"}},
        {"a bare glob imports nothing", "*", Leaves{}},
        {"a comma after the whole tree", "a::{}, ", std::nullopt},
        {"an empty group", "a::{}", Leaves{}},
        {"a trailing comma in a group", "a::{b, c,}", Leaves{"a::b=b", "a::c=c"}},
        {"a raw identifier keeps its prefix", "crate::r#match::{r#type as t}", Leaves{"crate::r#match::r#type=t"}},
        {"identifiers of any script", "crate::módulo::Ñ", Leaves{"crate::módulo::Ñ=Ñ"}},
        {"white space of every kind between tokens", "\tcrate\r\n::\f{ a ,b }\n", Leaves{"crate::a=a", "crate::b=b"}},
        {"a vertical tab", "crate::a\v", std::nullopt},
        {"a separator at the end", "crate::api::", std::nullopt},
        {"two trees without a comma", "crate::{a b}", std::nullopt},
        {"two trees at the top", "a, b", std::nullopt},
        {"a single colon", "crate:a", std::nullopt},
        {"an unclosed group", "crate::{a, b", std::nullopt},
        {"a stray closer", "crate::a}", std::nullopt},
        {"a doubled separator", "crate::::a", std::nullopt},
        {"no tokens", " \n ", std::nullopt},
        {"only a separator", "::", std::nullopt},
        {"another character", "crate::a<T>", std::nullopt},
        {"64 nested braces", nested_braces(64), Leaves{"crate::" + [] {
                                                          std::string path = "a";
                                                          // Starts at 1 because the path already holds the
                                                          // first segment, which gives 64 segments after
                                                          // crate, one for each brace.
                                                          for (int i = 1; i < 64; ++i) path += "::a";
                                                          return path;
                                                      }() + "=a"}},
        {"65 nested braces", nested_braces(65), std::nullopt},
    };
    for (const ParseCase& c : cases) EXPECT_EQ(leaves_of(c.body), c.leaves) << c.name;
}

// A crafted nest far deeper than the limit is refused as soon as the limit is passed: the parser
// neither recurses nor reads on past that point.
TEST(UseTreeTest, ADeepNestIsRefusedAtTheLimit) {
    std::string body;
    for (int i = 0; i < 10000; ++i) body += "{";
    const UseTreeRead read = read_use_tree(body, SIZE_MAX);
    EXPECT_FALSE(read.leaves.has_value());
    // Going too deep counts as a refusal of the body, not as running out of budget, so the two
    // reasons stay distinguishable.
    EXPECT_FALSE(read.gave_up);
    // The limit is 64 braces, so 70 leaves a little room for bookkeeping. Reading all 10000 braces
    // would go far beyond it.
    EXPECT_LE(read.cost, 70u);
}

TEST(UseTreeTest, ABudgetStopsAParseThatWritesTooMuch) {
    // Every leaf repeats the 25-character prefix, so the 45-character body expands to six paths of
    // 28 characters, 168 in all. The budget has to cover this written text as well as the text
    // read.
    const std::string body = "crate::a_long_module_name::{b, c, d, e, f, g}";
    const UseTreeRead full = read_use_tree(body, SIZE_MAX);
    ASSERT_TRUE(full.leaves.has_value());
    EXPECT_EQ(full.leaves->size(), 6u);
    EXPECT_FALSE(full.gave_up);
    // The measured cost is used instead of a fixed number, so the test survives a change in how
    // cost is counted. One unit less must stop the parse without leaves, while exactly the full
    // cost, tried below, must be enough: the budget is inclusive.
    const UseTreeRead cut = read_use_tree(body, full.cost - 1);
    EXPECT_FALSE(cut.leaves.has_value());
    EXPECT_TRUE(cut.gave_up);
    EXPECT_TRUE(read_use_tree(body, full.cost).leaves.has_value());
}

}  // namespace
}  // namespace use_tree_test
}  // namespace kestrune::context_engine::topology
