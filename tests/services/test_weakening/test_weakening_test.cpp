#include "services/test_weakening/test_weakening.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kestrune::services::test_weakening {
namespace {

std::string repeat(std::string_view line, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += line;
    return out;
}

TEST(DetectTestWeakening, FindingsForAddedSkipsAndHalvedAssertions) {
    struct Case {
        const char* name;
        std::string path;
        std::string before;
        std::string after;
        std::optional<std::string> finding;
    };
    const std::string six = repeat("  expect(x).toBe(1);\n", 6);
    const Case cases[] = {
        {"a disabled test", "src/FooTest.java", "@Test\nvoid a() {}\n", "@Disabled\n@Test\nvoid a() {}\n",
         "skip markers 0 -> 1"},
        {"a skip only inside a comment", "a.test.ts", "it('a', f);\n", "// it.skip('a', f);\n/* xit( */\nit('a', f);\n",
         std::nullopt},
        {"a skip in a trailing comment counts line by line only", "a.test.ts", "run();\n", "run(); // .skip(\n",
         std::nullopt},
        {"six to three", "a.test.ts", six, repeat("  expect(x).toBe(1);\n", 3), "assertions 6 -> 3"},
        {"six to four", "a.test.ts", six, repeat("  expect(x).toBe(1);\n", 4), std::nullopt},
        {"a hundred to sixty", "a.test.ts", repeat("expect(a);\n", 100), repeat("expect(a);\n", 60), std::nullopt},
        {"three to none", "t.go", "assert.Equal(t)\nassert.True(t)\nrequire.NoError(t)\n", "", "assertions 3 -> 0"},
        {"two to none", "t.go", "assert.Equal(t)\nassert.True(t)\n", "", std::nullopt},
        {"skips win over assertions", "a.spec.js", six, "describe.skip('x', f);\n", "skip markers 0 -> 1"},
        {"a marker inside a string counts", "a.test.ts", "x();\n", "log(\"it.todo(\");\n", "skip markers 0 -> 1"},
        {".only( in a script file", "a.test.mjs", "it('a');\n", "it.only('a');\n", "skip markers 0 -> 1"},
        {".only( in python is nothing", "test_a.py", "run()\n", "it.only('a')\n", std::nullopt},
        {"python skip decorators", "test_a.py", "def test(): pass\n",
         "@pytest.mark.skip\ndef test(): pass\n@unittest.skip('x')\n", "skip markers 0 -> 2"},
        {"a hash comment in python", "test_a.py", "x = 1\n", "x = 1  # pytest.skip(\n", std::nullopt},
        {"rust ignore attributes", "lib.rs", "#[test]\nfn a() {}\n", "#[test]\n#[ignore]\nfn a() {}\n",
         "skip markers 0 -> 1"},
        {"no extension compares raw text", "Makefile", "", "// @Ignore\n", "skip markers 0 -> 1"},
        {"an unknown extension compares raw text", "notes.txt", "", "# @Ignore\n", "skip markers 0 -> 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detect_test_weakening(c.path, c.before, c.after), c.finding);
    }
}

TEST(DetectTestWeakening, TextsOverTheSizeLimitAreNotExamined) {
    const std::string added = "@Disabled\n";
    const std::string at_limit = added + std::string(kMaxExaminedBytes - added.size(), ' ');
    EXPECT_EQ(detect_test_weakening("T.java", "", at_limit), "skip markers 0 -> 1");
    EXPECT_EQ(detect_test_weakening("T.java", "", at_limit + " "), std::nullopt);
    EXPECT_EQ(detect_test_weakening("T.java", at_limit + " ", ""), std::nullopt);
}

TEST(CountAssertions, AssertCountsOnlyAsACallOrAPythonStatement) {
    struct Case {
        const char* extension;
        const char* text;
        std::size_t count;
    };
    const Case cases[] = {
        {"py", "assert x == 1\n", 1},
        {"py", "    assert(x)\n", 1},
        {"py", "assert (x)\n", 1},
        {"py", "self.assertEqual(a, b)\n", 1},
        {"py", "self.assertEqual (a, b)\n", 0},
        {"py", "myassert(x)\n", 0},
        {"py", "obj.assert(x)\n", 0},
        {"java", "assertEquals(a, b); Assert.assertTrue(c);", 2},
        {"go", "assert.Equal(t, a, b)", 1},
        {"java", "assert.Equal(t, a, b)", 0},
        {"rs", "assert!(a); assert_eq!(a, b); assert_ne!(a, c);", 3},
        {"ts", "x.should.equal(1); require.ok(y)", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.extension) + ": " + c.text);
        EXPECT_EQ(count_assertions(c.extension, c.text, CommentStripMode::CharacterLevel), c.count);
    }
}

TEST(StripCommentsForScan, CharacterLevelKeepsStringsAndDropsComments) {
    struct Case {
        const char* extension;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"ts", "a /* b */ c // d\ne", "a   c \ne"},
        {"ts", "fetch('http://x') // y", "fetch('http://x') "},
        {"ts", "u = http://host/p", "u = http://host/p"},
        {"ts", "s = `a // b\n/* c */` + x", "s = `a // b\n/* c */` + x"},
        {"java", "c = '/'; d = 1 // e", "c = '/'; d = 1 "},
        {"java", "it's /* x */ ok", "it's   ok"},
        {"c", "s = \"unterminated // x\ny // z", "s = \"unterminated // x\ny "},
        {"rs", "s = \"a\n// b\"; // c", "s = \"a\n// b\"; "},
        {"rs", "r#\"a \"// b\"# x // y", "r#\"a \"// b\"# x "},
        {"rs", "for r in x // y", "for r in x "},
        {"py", "x = '''a\n# b''' # c\ny#z", "x = '''a\n# b''' \ny#z"},
        {"py", "# only\nx = \"#\" # c", "\nx = \"#\" "},
        {"py", "a // b", "a // b"},
        {"txt", "a // b", "a // b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.extension) + ": " + c.text);
        EXPECT_EQ(strip_comments_for_scan(c.extension, c.text, CommentStripMode::CharacterLevel), c.expected);
    }
}

TEST(StripCommentsForScan, LineLevelDropsWholeCommentLinesOnly) {
    struct Case {
        const char* extension;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"ts", "a\n  // b\nc // d\r\n", "a\nc // d\n"},
        {"ts", "/* a\n b\n */ c\nd", "d\n"},
        {"ts", "/* a */ b\nc", "c\n"},
        {"py", "# a\n  b # c\n", "  b # c\n"},
        {"md", "# a\n", "# a\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.extension) + ": " + c.text);
        EXPECT_EQ(strip_comments_for_scan(c.extension, c.text, CommentStripMode::LineLevel), c.expected);
    }
}

TEST(PathExtension, IsTheLowerCasedTextAfterTheLastDot) {
    EXPECT_EQ(path_extension("src/App.Test.TSX"), "tsx");
    EXPECT_EQ(path_extension("Makefile"), "");
    EXPECT_EQ(path_extension("dir.d/Makefile"), "d/makefile");
}

}  // namespace
}  // namespace kestrune::services::test_weakening
