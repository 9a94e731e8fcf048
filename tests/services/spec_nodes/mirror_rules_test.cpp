/*
 * Pins the text rules behind mirror nodes with fixed inputs and no database. Constraints are
 * parsed from JSON text, named by a hash and a shortened text, and matched against words to find
 * file globs. Further checks cover when a field counts as filled and which globs the tech stack
 * node gets. The tests share no state, and most walk a table of cases, printing the text of a case
 * that fails.
 */
#include "services/spec_nodes/mirror_rules.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/spec_nodes/mirror_names.hpp"

namespace kestrune::services::spec_nodes {
namespace {

using Globs = std::vector<std::string>;

TEST(MirrorRules, ConstraintNamesHashTheTrimmedTextAndKeepFortyEightCharacters) {
    EXPECT_EQ(constraint_node_name("abc"), "Constraint [1a47e90b]: abc");
    EXPECT_EQ(constraint_node_name("  abc\n"), "Constraint [1a47e90b]: abc");

    const std::string sixty(60, 'x');
    // The "]: " right before the 48 letters rules out a longer cut. The name is 23 characters of
    // prefix plus 48, so 71 in all.
    const std::string name = constraint_node_name(sixty);
    EXPECT_TRUE(name.ends_with("]: " + std::string(48, 'x'))) << name;
    EXPECT_EQ(name.size(), std::string("Constraint [12345678]: ").size() + 48);
    // Two texts that share their first 48 characters differ through the hash.
    EXPECT_NE(constraint_node_name(std::string(48, 'x') + "A"), constraint_node_name(std::string(48, 'x') + "B"));
    // Characters, not bytes: 50 two-byte letters keep 48 of them whole.
    std::string umlauts;
    for (int i = 0; i < 50; ++i) umlauts += "\xC3\xA4";
    // 48 letters of two bytes make 96 bytes; a cut at 48 bytes would leave only 24 letters.
    EXPECT_TRUE(constraint_node_name(umlauts).ends_with("]: " + umlauts.substr(0, 96)));
    EXPECT_TRUE(is_spec_mirror_node_name(constraint_node_name("abc")));
}

TEST(MirrorRules, ParseConstraintsKeepsStringsAndConstraintMembersOnly) {
    struct Case {
        const char* text;
        std::vector<std::string> expected;
    };
    // Order and duplicates are kept, texts are trimmed, and blank ones are dropped, a no-break
    // space counting as blank. Broken JSON, a top-level object and empty input give an empty list.
    const Case cases[] = {
        {R"(["No unwrap", {"constraint": "  Use strict TypeScript  "}, 3, {"other": "x"}, "", "No unwrap"])",
         {"No unwrap", "Use strict TypeScript", "No unwrap"}},
        {R"([{"constraint": 5}, null, ["nested"], "\u00a0 \t"])", {}},
        {"not json", {}},
        {R"({"constraint": "an object, not a list"})", {}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_constraints(c.text), c.expected) << c.text;
}

TEST(MirrorRules, WordsBoundedByAnythingButAsciiLettersAndDigits) {
    struct Case {
        const char* text;
        const char* word;
        bool expected;
    };
    // An underscore and the bytes of a non-ASCII letter are boundaries, a digit is not. In "trust
    // rust" the search has to go on after the first hit, which lies inside a longer word.
    const Case cases[] = {
        {"rust", "rust", true},           {"use rust.", "rust", true},      {"rust_code", "rust", true},
        {"no-rust", "rust", true},        {"trustworthy", "rust", false},   {"rusty", "rust", false},
        {"rust2", "rust", false},         {"trust rust", "rust", true},     {"\xC3\xA4rust\xC3\xA4", "rust", true},
        {"", "rust", false},
    };
    for (const Case& c : cases) EXPECT_EQ(contains_word(c.text, c.word), c.expected) << c.text;
}

TEST(MirrorRules, ConstraintGlobsFollowTheLowerCasedWords) {
    struct Case {
        const char* text;
        Globs expected;
    };
    // With both languages present, the Rust glob comes first whatever the order in the text, as
    // the lists are compared in order.
    const Case cases[] = {
        {"No unwrap in production Rust code", {"**/*.rs"}},
        {"Use strict TypeScript", {"**/*.{ts,tsx}"}},
        {"Keep it trustworthy", {}},
        {"no RUST_BACKTRACE in CI", {"**/*.rs"}},
        {"avoid non-rust helpers", {"**/*.rs"}},
        {"docs live in index.rst", {"**/*.rs"}},
        {"types in api.d.ts; no @ts-ignore", {"**/*.{ts,tsx}"}},
        {"Cargo workspaces and TSX components", {"**/*.rs", "**/*.{ts,tsx}"}},
        {"be kind", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(infer_constraint_globs(c.text), c.expected) << c.text;
}

TEST(MirrorRules, FieldValuesAndTechStackGlobs) {
    struct Case {
        const char* text;
        bool has_value;
    };
    // After trimming, which includes Unicode spaces, only the exact texts {} and [] count as
    // empty. They are not parsed, so "[ ]" has a value.
    const Case cases[] = {
        {"", false},  {" \n\t", false}, {"{}", false}, {" [] ", false}, {"\xC2\xA0{}\xE2\x80\x83", false},
        {"[ ]", true}, {"{ }", true},   {"Rust", true},
    };
    for (const Case& c : cases) EXPECT_EQ(field_has_value(c.text), c.has_value) << c.text;

    EXPECT_EQ(tech_stack_globs("Tech Stack"),
              (Globs{"**/Cargo.toml", "**/package.json", "**/*.config.ts", "**/build.rs", "**/tauri.conf.json"}));
    // The node name is matched with its exact case, and another name gets no globs.
    EXPECT_TRUE(tech_stack_globs("tech stack").empty());
    EXPECT_TRUE(tech_stack_globs("Non-Goals").empty());
}

}  // namespace
}  // namespace kestrune::services::spec_nodes
