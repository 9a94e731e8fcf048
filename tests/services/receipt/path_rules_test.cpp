// The receipt's path rules: which changed paths are files worth explaining, the stems and
// extensions of names, test subjects, hubs, and whether a text names a file.
#include "services/receipt/path_rules.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>


namespace kestrune::services::receipt {
namespace {

using Strings = std::vector<std::string>;

// "src" goes because src/a.rs lies below it. The tail after .tmp.123. must be lower-case hex, so
// .abc is temporary and .ABC is not. After "sed" exactly six characters are needed: A1b2C3 fits,
// 12345 is one short.
TEST(ScanFilePaths, DropsTemporaryFilesAndFolderEntries) {
    EXPECT_EQ(scan_file_paths({"src", "src/a.rs", "src/a.rs.orig", "notes~", "a.tmp.123.abc", "a.tmp.123.ABC",
                               "sedA1b2C3", "sed12345"}),
              (Strings{"src/a.rs", "a.tmp.123.ABC", "sed12345"}));
    // A folder entry with nothing below it stays; backslashes are read as slashes, also for
    // finding the folders; the input order is kept.
    EXPECT_EQ(scan_file_paths({"src"}), Strings{"src"});
    // Both folders go although they come after the file and the file was written with backslashes:
    // web/ui and web are each a parent of web/ui/x.ts.
    EXPECT_EQ(scan_file_paths({"z.rs", "web\\ui\\x.ts", "web/ui", "web"}), (Strings{"z.rs", "web/ui/x.ts"}));
}

TEST(ScanFilePaths, TemporaryFileNames) {
    struct Case {
        std::string_view name;
        bool temporary;
    };
    // Suffixes match in lower case and only at the end of the name, so a.BAK and a.orig.rs are
    // kept. The .tmp. form needs digits, a dot and a hex tail, none of them empty. The sed form
    // takes six letters or digits: seven, or a dash among them, make it an ordinary name.
    const Case cases[] = {
        {"a.new", true},         {"a.orig", true},          {"a.bak", true},           {"a.swp", true},
        {"a.swo", true},         {"a~", true},              {"x_wpftmp.csproj", true}, {"f.tmp.1.0", true},
        {"f.tmp.12.9f.tmp", false},  // the hex tail must reach the end
        {"f.tmp.12.9f", true},   {"f.tmp..9f", false},      {"f.tmp.12.", false},      {"f.tmp.x.9f", false},
        {"sedAAAAAA", true},     {"sedAAAA-A", false},      {"sedAAAAAAA", false},     {"a.BAK", false},
        {"a.orig.rs", false},    {"sed", false},            {"main.rs", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_temporary_file_name(c.name), c.temporary) << c.name;
}

TEST(PathNames, ExtensionAndStem) {
    struct Case {
        std::string_view path;
        std::optional<std::string> extension;
        std::string stem;
    };
    // Both results are lower-cased, also outside ASCII. A final dot starts no extension and stays
    // in the stem. For .gitignore there is no extension and the stem is empty, so the stem is not
    // simply the name without its extension, and callers must expect an empty one. Dots in folder
    // names do not count.
    const Case cases[] = {
        {"src/Main.RS", ".rs", "main"},
        {".gitignore", std::nullopt, ""},
        {"Makefile", std::nullopt, "makefile"},
        {"a.", std::nullopt, "a."},
        {"a.b.", std::nullopt, "a.b."},
        {"web/parser.test.ts", ".ts", "parser.test"},
        {"src\\Ünïcode.Rs", ".rs", "ünïcode"},
        {"dir.d/file", std::nullopt, "file"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(extension_of(c.path), c.extension) << c.path;
        EXPECT_EQ(name_stem(c.path), c.stem) << c.path;
    }
}

TEST(TestSubjectStem, FormsOfTestFiles) {
    struct Case {
        std::string_view path;
        std::optional<std::string> subject;
    };
    // The form of the name is tried before the folder: tests/parser_test.rs gives "parser", not
    // "parser_test". Where no form fits, a file below tests or __tests__ gives its whole stem; the
    // singular folders test and spec do not. For spec only the dotted ending counts, and
    // contest.py shows that "test" needs a separator before it.
    const Case cases[] = {
        {"tests/parser_test.rs", "parser"},
        {"src/test_parser.py", "parser"},
        {"src/Test_Parser.py", "parser"},  // the stem is lower-cased first
        {"src/parser_tests.rs", "parser"},
        {"src/parser.tests.rs", "parser"},
        {"src/parser-tests.rs", "parser"},
        {"src/parser-test.js", "parser"},
        {"src/widget.spec.ts", "widget"},
        {"src/widget_spec.ts", std::nullopt},
        {"src/spec_widget.ts", std::nullopt},
        {"src/widget-spec.ts", std::nullopt},
        {"src/widget.specs.ts", std::nullopt},
        {"test_.py", std::nullopt},          // nothing after the prefix
        {"tests/test_.py", "test_"},         // but inside a tests folder
        {"Tests/foo.py", std::nullopt},      // the folder test is case-sensitive
        {"tests/foo.py", "foo"},
        {"a/__tests__/b.js", "b"},
        {"test/foo.py", std::nullopt},
        {"spec/foo.py", std::nullopt},
        {"src/_test.rs", std::nullopt},      // a suffix needs something before it
        {"web\\tests\\helpers.ts", "helpers"},
        {"src/contest.py", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(test_subject_stem(c.path), c.subject) << c.path;
}

TEST(HubPaths, WellKnownNamesOrProjectHubFiles) {
    // The set is built with slashes and in lower case, so "vendor\\Tool.lock" matches
    // vendor/tool.lock.
    const auto hubs = hub_file_set({"README.md", "vendor\\Tool.lock"});
    struct Case {
        std::string_view path;
        bool hub;
    };
    // Well-known names count in any folder, but a project's own hub files match by their whole
    // path: readme.md is a hub here and docs/readme.md is not.
    const Case cases[] = {
        {"src/Cargo.lock", true},  {"web/src/App.tsx", true}, {"docs/ARCHITECTURE.md", true},
        {"readme.md", true},       {"vendor/tool.lock", true}, {"other/tool.lock", false},
        {"docs/readme.md", false}, {"src/main.ts", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_hub_path(c.path, hubs), c.hub) << c.path;
    // With no hub files given the same path is no hub, so the true result above came from the set
    // and not from its name.
    EXPECT_FALSE(is_hub_path("vendor/tool.lock", {}));
}

TEST(DistinctiveWords, GenericAndShortWordsAreNot) {
    // Length is counted in characters, not bytes: 日本語 has nine bytes but three characters, and at
    // least four are needed.
    for (const std::string_view word : {"", "abc", "ui", "tests", "utils", "kestrune", "tauri", "components", "sidecar",
                                        "handlers", "日本語"}) {
        EXPECT_FALSE(is_distinctive_word(word)) << word;
    }
    // The generic words are compared in lower case without folding the input, so "Tests" passes
    // where "tests" does not. A caller has to lower-case the word first.
    for (const std::string_view word : {"parser", "Tests", "Utils", "abcd", "日本語版"}) {
        EXPECT_TRUE(is_distinctive_word(word)) << word;
    }
}

TEST(PathVariants, StemThenDistinctiveFolders) {
    // The stem comes first, then the folders in lower case. "src" has only three characters and is
    // left out.
    EXPECT_EQ(path_variants("src/Parser/lexer_impl.rs"), (Strings{"lexer_impl", "parser"}));
    EXPECT_EQ(path_variants("src/ui/components/index.ts"), Strings{});
    // "mod" is too short as a stem, so only the folders remain, from the outermost inwards.
    EXPECT_EQ(path_variants("Billing\\Invoices\\mod.rs"), (Strings{"billing", "invoices"}));
}

TEST(MentionsStem, StandaloneNamesOnly) {
    struct Case {
        std::string_view text;
        std::string_view stem;
        std::optional<std::string_view> extension;
        bool mentioned;
    };
    // Before the stem no letter, digit or dot may stand, and after it no letter. An underscore may
    // follow, so foo_bar mentions foo. After a dot there must be a known extension, with infix
    // words such as test, d or min allowed before it, or else the end of the sentence. When an
    // extension is given it must match in full: .rsx is not .rs.
    const Case cases[] = {
        {"see src/user_service.rs", "user_service", ".rs", true},
        {"see src/user_services.rs", "user_service", ".rs", false},
        {"fix foo.test.ts", "foo", std::nullopt, true},
        {"fix foo.test", "foo", std::nullopt, false},  // an infix word cannot end the name
        {"fix foo.zzz", "foo", std::nullopt, false},
        {"fix foo_bar", "foo", std::nullopt, true},
        {"fix xfoo", "foo", std::nullopt, false},
        {"fix .foo", "foo", std::nullopt, false},
        {"fix 1foo", "foo", std::nullopt, false},
        {"foo", "foo", std::nullopt, true},
        {"the foo.", "foo", std::nullopt, true},   // a sentence may end after the name
        {"the foo..", "foo", std::nullopt, true},
        {"foo.rs, then", "foo", std::nullopt, true},
        {"foo.rs.bak", "foo", std::nullopt, false},
        {"foo.d.ts", "foo", std::nullopt, true},
        {"foo.min.js", "foo", std::nullopt, true},
        {"foo.test.x", "foo", std::nullopt, false},  // x is neither extension nor infix
        {"foo.rsx", "foo", ".rs", false},
        {"foo.rs!", "foo", ".rs", true},
        {"xfoo and foo", "foo", std::nullopt, true},  // a later occurrence may qualify
        {"éfoo", "foo", std::nullopt, false},          // a letter outside ASCII
        {"—foo", "foo", std::nullopt, true},
        {"", "foo", std::nullopt, false},
        {"foo", "", std::nullopt, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mentions_stem(c.text, c.stem, c.extension), c.mentioned) << c.text << " / " << c.stem;
    }
}

TEST(TicketTextNamesPath, ByStemOrDistinctiveFolder) {
    struct Case {
        std::string_view path;
        std::string_view lowered_text;
        bool named;
    };
    // The text has to arrive in lower case, as the parameter name says; the path is lowered
    // inside, so Parser.RS finds "parser.rs". One distinctive word of the path is enough, and a
    // path made up only of short or generic words is never found, even when the text spells it
    // out, as with lib.rs.
    const Case cases[] = {
        {"src/parser.rs", "rewrite the parser to stream tokens", true},
        {"src/parser.rs", "rewrite the parsers", false},
        {"src/Parser.RS", "see parser.rs for details", true},
        {"web/billing/view.tsx", "the billing page looks wrong", true},  // a folder name
        {"src/ui/app.tsx", "the ui and the app", false},                 // generic words only
        {"src/lib.rs", "edit lib.rs", false},                            // a stem of three characters
        {"src/utils.ts", "clean up utils", false},
        {"docs/readme.md", "update the readme.", true},
    };
    for (const auto& c : cases) EXPECT_EQ(ticket_text_names_path(c.path, c.lowered_text), c.named) << c.path;
}

TEST(PathLikeTokens, RunsOfPathCharacters) {
    using Views = std::vector<std::string_view>;
    // A leading ./ and the full stop of the sentence are both taken off.
    EXPECT_EQ(path_like_tokens("See ./src/main.rs."), (Views{"See", "src/main.rs"}));
    EXPECT_EQ(path_like_tokens("././a"), Views{"a"});
    // Only ./ is stripped, so a path that climbs out of its folder keeps its dots.
    EXPECT_EQ(path_like_tokens("../lib/x.ts"), Views{"../lib/x.ts"});
    EXPECT_EQ(path_like_tokens(". ./ ..."), Views{});
    // The colon splits, which leaves the position behind a file name as a token of its own.
    EXPECT_EQ(path_like_tokens("src/app.ts:42"), (Views{"src/app.ts", "42"}));
    EXPECT_EQ(path_like_tokens("my-file_2.md"), Views{"my-file_2.md"});
    // A web address gives no token at all, so the path inside it cannot be taken for a file of the
    // project.
    EXPECT_EQ(path_like_tokens("see https://x.org/src/util.rs and (src/ü.rs)"), (Views{"see", "and", "src/ü.rs"}));
    EXPECT_EQ(path_like_tokens("a\u00A0b"), (Views{"a", "b"}));  // no-break space separates words
}

}  // namespace
}  // namespace kestrune::services::receipt
