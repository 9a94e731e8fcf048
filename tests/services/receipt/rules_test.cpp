// Sorting a ticket's touched files into explanation classes: text mentions, test stems, hubs,
// directory anchors, the agent's claims (attested) and its out-of-scope declarations (declared).
#include "services/receipt/rules.hpp"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/receipt/path_rules.hpp"

namespace kestrune::services::receipt {
namespace {

using Strings = std::vector<std::string>;
using Set = std::set<std::string>;

// One row of the table: the inputs of a classification, the expected lists, and a name that is
// printed when they differ.
struct Case {
    const char* name;
    Strings touched;
    std::string ticket_text;
    // Files the agent says belong to the ticket. They can make a file attested, which does not
    // take it out of unexplained.
    Set claimed_files;
    // Turned into a lookup set by hub_file_set before the call.
    Strings hub_files;
    Set out_of_scope;
    Classification expected;
};

// The lists share one type, so two swapped arguments would still compile; a row must keep to this
// order. The last list may be left out because few rows declare anything.
Classification classes(Strings claimed, Strings attested, Strings test_stem, Strings hubs, Strings directory,
                       Strings unexplained, Strings declared = {}) {
    return Classification{std::move(claimed),   std::move(attested),    std::move(test_stem), std::move(hubs),
                          std::move(directory), std::move(unexplained), std::move(declared)};
}

// Expected lists are written in sorted order, whatever the order of the touched files, because
// whole results are compared.
TEST(ClassifyTouchedFiles, Rules) {
    // Explanations build on each other. "Parser" in the text claims src/parser.rs, whose stem then
    // explains tests/parser_test.rs. Two explained files in one folder anchor it: toolbar and
    // sidebar bring in src/ui/footer.tsx, while toolbar alone does not. A test stem counts towards
    // the two, so lexer.rs and lexer_test.rs bring in token.rs. The agent's claims carry no such
    // weight: two attested files in src/cache leave mod2.rs unexplained. An out-of-scope
    // declaration overrides a mention in the text, but declared lists parser.rs and not
    // zzz_other.rs, which the text never named.
    const Case cases[] = {
        {"a file named by the text is claimed and its test file is a test stem",
         {"tests/parser_test.rs", "src/parser.rs", "src/other.rs"},
         "Make the Parser stream its tokens.",
         {},
         {},
         {},
         classes({"src/parser.rs"}, {}, {"tests/parser_test.rs"}, {}, {}, {"src/other.rs"})},
        {"a claimed test file gives no stem to other tests of its subject",
         {"tests/parser_test.rs", "web/parser.spec.ts"},
         "fix tests/parser_test.rs",
         {},
         {},
         {},
         classes({"tests/parser_test.rs"}, {}, {}, {}, {}, {"web/parser.spec.ts"})},
        {"two text-named files anchor their folder",
         {"src/ui/toolbar.tsx", "src/ui/sidebar.tsx", "src/ui/footer.tsx", "src/other/footer2.tsx"},
         "The toolbar and the sidebar overlap",
         {},
         {},
         {},
         classes({"src/ui/sidebar.tsx", "src/ui/toolbar.tsx"}, {}, {}, {}, {"src/ui/footer.tsx"},
                 {"src/other/footer2.tsx"})},
        {"one anchor is not enough",
         {"src/ui/toolbar.tsx", "src/ui/sidebar.tsx", "src/ui/footer.tsx"},
         "The toolbar is too wide",
         {},
         {},
         {},
         classes({"src/ui/toolbar.tsx"}, {}, {}, {}, {}, {"src/ui/footer.tsx", "src/ui/sidebar.tsx"})},
        {"a claimed file and its test anchor the folder together",
         {"src/lexer.rs", "src/lexer_test.rs", "src/token.rs"},
         "speed up the lexer",
         {},
         {},
         {},
         classes({"src/lexer.rs"}, {}, {"src/lexer_test.rs"}, {}, {"src/token.rs"}, {})},
        {"files only the agent claims are attested and stay unexplained; they anchor nothing",
         {"src/cache/store.rs", "src/cache/evict.rs", "src/cache/mod2.rs"},
         "unrelated words",
         {"src/cache/store.rs", "src/cache/evict.rs"},
         {},
         {},
         classes({}, {"src/cache/evict.rs", "src/cache/store.rs"}, {}, {}, {},
                 {"src/cache/evict.rs", "src/cache/mod2.rs", "src/cache/store.rs"})},
        {"the agent's claims explain a test file through a claimed stem",
         {"src/cache.rs", "tests/cache_test.rs"},
         "",
         {"src/cache.rs"},
         {},
         {},
         classes({}, {"src/cache.rs", "tests/cache_test.rs"}, {}, {}, {}, {"src/cache.rs", "tests/cache_test.rs"})},
        {"a named file declared out of scope is unexplained and declared, and unexplained is sorted",
         {"src/parser.rs", "a/zzz.rs", "src/cache/x.rs", "src/zzz_other.rs"},
         "the parser",
         {},
         {},
         {"src/parser.rs", "src/zzz_other.rs"},
         classes({}, {}, {}, {}, {}, {"a/zzz.rs", "src/cache/x.rs", "src/parser.rs", "src/zzz_other.rs"},
                 {"src/parser.rs"})},
        {"hubs by well-known name or by the project's hub files",
         {"src/Cargo.lock", "vendor/tool.lock", "other/tool.lock", "README.md"},
         "",
         {},
         {"vendor/tool.lock", "readme.md"},
         {},
         classes({}, {}, {}, {"README.md", "src/Cargo.lock", "vendor/tool.lock"}, {}, {"other/tool.lock"})},
        {"a hub whose names are all generic is not named by the text",
         {"web/src/App.tsx"},
         "the app.tsx shell",
         {},
         {},
         {},
         classes({}, {}, {}, {"web/src/App.tsx"}, {}, {})},
        {"temporary files, folder entries, repeats and backslashes",
         {"src\\parser.rs", "src/parser.rs", "src/parser.rs.orig", "src", "src/x.rs~"},
         "parser",
         {},
         {},
         {},
         classes({"src/parser.rs"}, {}, {}, {}, {}, {})},
        {"no touched files", {}, "parser", {"a.rs"}, {"readme.md"}, {"a.rs"}, classes({}, {}, {}, {}, {}, {})},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports all failing rows.
    for (const auto& c : cases) {
        EXPECT_EQ(classify_touched_files(c.touched, c.ticket_text, c.claimed_files, hub_file_set(c.hub_files),
                                         c.out_of_scope),
                  c.expected)
            << c.name;
    }
}

// Guards the partition itself and not the choice of class: a path that is lost or listed twice
// fails here, whichever rule caused it.
TEST(ClassifyTouchedFiles, EveryCleanedPathLandsInExactlyOneClass) {
    // Eight entries go in and seven are expected back, since x/y.rs.bak is dropped as a temporary
    // file.
    const Strings touched = {"src/parser.rs", "tests/parser_test.rs", "Cargo.lock", "src/ui/a.tsx", "src/ui/b.tsx",
                             "src/ui/c.tsx", "x/y.rs", "x/y.rs.bak"};
    const auto result = classify_touched_files(touched, "parser a.tsx b.tsx", {"x/y.rs"}, {}, {"Cargo.lock"});
    // A multiset keeps repeats, so a path placed in two classes would show up twice; a plain set
    // would hide that.
    std::multiset<std::string> seen;
    // attested and declared are left out on purpose. They are marks on top of the classes, so
    // their paths also appear in one of these five lists and would be counted twice.
    for (const auto* list : {&result.claimed, &result.test_stem, &result.hubs, &result.directory, &result.unexplained}) {
        seen.insert(list->begin(), list->end());
    }
    EXPECT_EQ(seen, (std::multiset<std::string>{"Cargo.lock", "src/parser.rs", "src/ui/a.tsx", "src/ui/b.tsx",
                                                "src/ui/c.tsx", "tests/parser_test.rs", "x/y.rs"}));
    // Cargo.lock is not named by the text but is still reported as declared, while the multiset
    // above shows it in a single class.
    EXPECT_EQ(result.declared, Strings{"Cargo.lock"});
    // The agent's claim marks x/y.rs as attested, and the path still keeps its one place among the
    // five classes.
    EXPECT_EQ(result.attested, Strings{"x/y.rs"});
}

}  // namespace
}  // namespace kestrune::services::receipt
