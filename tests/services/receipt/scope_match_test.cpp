// Reading the agent's claims: the files it claims, which touched files its out-of-scope statements
// name, and the admission facts.
#include "services/receipt/scope_match.hpp"

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrune::services::receipt {
namespace {

using Strings = std::vector<std::string>;
using Set = std::set<std::string>;

// Claims arrive as optional JSON text and are reduced to clean strings, which are then matched
// against the touched paths. statement_paths does the matching for one statement on an index of
// those paths, while the out-of-scope set and the admission facts are checked from the claims
// down. Claims that cannot be read give empty results, not errors. listed_members is tested on
// plain lists at the end.
TEST(ScopeMatch, StringsOfTheClaims) {
    const std::optional<std::string> claims =
        R"({"files_touched":[" src\\a.rs ","",3,"src/a.rs","B.rs"],"out_of_scope":["  touched x.rs  ","",42,"\u00a0"]})";
    EXPECT_EQ(attestation_strings(claims, "out_of_scope"), Strings{"touched x.rs"});
    EXPECT_EQ(attested_files_touched(claims), (Set{"B.rs", "src/a.rs"}));
    EXPECT_EQ(admission_facts_with_paths(claims, {}, {}), (std::vector<ReceiptFact>{{"agent admitted: touched x.rs", {}, std::nullopt}}));

    // No claims, broken JSON, an array at the top, fields of the wrong type, and a repeated field.
    // The repeated one yields neither "a" nor "b".
    for (const std::optional<std::string>& unreadable :
         {std::optional<std::string>(), std::optional<std::string>("not json"), std::optional<std::string>("[]"),
          std::optional<std::string>(R"({"files_touched":"a.rs","out_of_scope":{}})"),
          std::optional<std::string>(R"({"out_of_scope":["a"],"out_of_scope":["b"]})")}) {
        EXPECT_TRUE(attested_files_touched(unreadable).empty()) << unreadable.value_or("(none)");
        EXPECT_TRUE(attestation_strings(unreadable, "out_of_scope").empty()) << unreadable.value_or("(none)");
        EXPECT_TRUE(admission_facts_with_paths(unreadable, {}, {}).empty());
    }
}

TEST(ScopeMatch, StatementsNamePaths) {
    struct Case {
        Strings touched;
        std::string statement;
        Strings named;
    };
    const Case cases[] = {
        {{"src/util.rs", "lib/util.rs"}, "touched util.rs", {}},  // the file name occurs twice
        {{"src/util.rs", "lib/util.rs"}, "touched src/util.rs", {"src/util.rs"}},
        {{"a/src/util.rs", "b/src/util.rs"}, "changed src/util.rs", {}},  // two paths end in it
        {{"a/src/util.rs", "b/src/util.rs"}, "changed b/src/util.rs", {"b/src/util.rs"}},
        {{"src/util.rs"}, "/home/me/project/src/util.rs", {"src/util.rs"}},
        {{"src/util.rs"}, "/src/util.rs", {"src/util.rs"}},
        {{"src/util.rs"}, "/home/me/project/xsrc/util.rs", {}},
        {{"config/.env", "docs/README"}, "edited .env and README", {}},  // a dot-file; a name without extension
        {{"src/util.rs"}, "see https://example.org/src/util.rs", {}},
        {{"Src/Util.rs"}, "SRC/UTIL.RS was changed", {"Src/Util.rs"}},
        {{"src\\win.rs"}, "src\\win.rs.", {"src/win.rs"}},
        {{"web/a.ts", "web/b.ts", "c.ts"}, "(web/a.ts, c.ts and ./web/b.ts)", {"c.ts", "web/a.ts", "web/b.ts"}},
        {{"src/util.rs"}, "til.rs", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(statement_paths(c.statement, path_index(c.touched)), c.named) << c.statement;
}

TEST(ScopeMatch, OutOfScopePathsAndAdmissions) {
    const std::optional<std::string> claims =
        R"({"out_of_scope":["Bumped Cargo.lock","renamed src/old.rs","tidied the docs"]})";
    const Strings touched = {"src/old.rs", "Cargo.lock", "src/new.rs"};
    EXPECT_EQ(out_of_scope_paths(claims, touched), (Set{"Cargo.lock", "src/old.rs"}));
    EXPECT_TRUE(out_of_scope_paths(std::nullopt, touched).empty());

    // The third list limits what may serve as evidence. Cargo.lock is touched and named but not in
    // that list, so its fact has none; with an empty list all three facts remain, without
    // evidence.
    const auto facts = admission_facts_with_paths(claims, touched, {"src/old.rs"});
    EXPECT_EQ(facts, (std::vector<ReceiptFact>{{"agent admitted: Bumped Cargo.lock", {}, std::nullopt},
                                               {"agent admitted: renamed src/old.rs", {"src/old.rs"}, std::nullopt},
                                               {"agent admitted: tidied the docs", {}, std::nullopt}}));
    EXPECT_EQ(admission_facts_with_paths(claims, touched, {}).size(), 3u);
    EXPECT_TRUE(admission_facts_with_paths(claims, touched, {})[1].evidence.empty());
}

TEST(ScopeMatch, ListedMembers) {
    // Only c and d are in all three lists, and they do not follow the third list's order d, c. An
    // empty list leaves nothing.
    EXPECT_EQ(listed_members({"a", "b", "c", "d"}, {"b", "c", "d"}, {"d", "c", "x"}), (Strings{"c", "d"}));
    EXPECT_EQ(listed_members({"a"}, {}, {"a"}), Strings{});
}

}  // namespace
}  // namespace kestrune::services::receipt
