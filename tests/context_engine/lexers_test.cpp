/*
 * Checks the Rust and JavaScript lexers, which return a copy of the source with comments and
 * literal contents blanked to spaces, along with the literals found and the start of each line.
 * Blanking keeps every byte in its place and leaves line feeds alone, so an offset or line number
 * found in the code text is also valid in the source. The tables compare a drawing of the code
 * text made by picture() and the literal texts gathered by contents(). The last tests use the
 * results: line lookup, literal lookup by offset, and the spans of inline Rust modules.
 */
#include "context_engine/topology/lexers.hpp"

#include <gtest/gtest.h>

namespace kestrune::context_engine::topology {
namespace {

// The code text with blanked bytes shown as '_' where the source had something else, so a case
// reads as a picture of what stays visible.
std::string picture(const LexedSource& lexed) {
    std::string shown = lexed.code;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        // Reads the source at the code's own index, which relies on the two having the same
        // length. A space that was a space before looks the same whether or not it was blanked, so
        // "a b" inside a string is drawn as "_ _".
        if (shown[i] == ' ' && lexed.source[i] != ' ') shown[i] = '_';
    }
    return shown;
}

std::vector<std::string> contents(const LexedSource& lexed) {
    std::vector<std::string> all;
    // The optional is dereferenced unchecked, so each recorded opening offset has to be one that
    // literal_content accepts.
    for (const auto& literal : lexed.literals) all.emplace_back(*literal_content(lexed, literal.open));
    return all;
}

struct LexCase {
    std::string_view source;
    std::string_view code;
    std::vector<std::string> literals;  // contents, in order of their opening quotes
};

TEST(LexersTest, RustBlanksCommentsAndLiteralContents) {
    // A comment loses its markers too, while a literal keeps its quotes, prefix and hashes. One
    // underscore stands for one byte, so 'é', two bytes in UTF-8, gives two. In r"a\" the
    // backslash escapes nothing and the next quote ends the string. In br##"x"#y"## the inner
    // quote has just one hash after it and so does not close. Block comments nest, and an unclosed
    // comment or string runs to the end of the source.
    const LexCase cases[] = {
        {R"(let s = "a // b"; // c)", R"(let s = "_ __ _"; __ _)", {"a // b"}},
        {"/* a /* b */ c */ x", "__ _ __ _ __ _ __ x", {}},
        {"/* open /* inner */ still", "__ ____ __ _____ __ _____", {}},
        {"fn f<'a>(x: &'a str)", "fn f<'a>(x: &'a str)", {}},  // lifetimes stay code
        {"let c = 'a';", "let c = '_';", {"a"}},
        {"let c = 'é';", "let c = '__';", {"é"}},
        {R"(let c = '\u{1F600}';)", R"(let c = '_________';)", {R"(\u{1F600})"}},
        {R"(let c = '\'';)", R"(let c = '__';)", {R"(\')"}},
        // The closing quote 17 bytes after the opening one: not a character literal.
        {R"(x = '\u{0000000001F6}';)", R"(x = '\u{0000000001F6}';)", {}},
        {R"(let r = r#"he said "hi""#;)", R"(let r = r#"__ ____ ____"#;)", {R"(he said "hi")"}},
        {R"(let r = r"a\";)", R"(let r = r"__";)", {R"(a\)"}},
        {R"(let r = br##"x"#y"##;)", R"(let r = br##"____"##;)", {R"(x"#y)"}},
        {R"(let b = b"by\"te"; let c = c"cs"; let d = b'\n';)", R"(let b = b"______"; let c = c"__"; let d = b'__';)",
         {R"(by\"te)", "cs", R"(\n)"}},
        {"let s = \"one\ntwo\";", "let s = \"___\n___\";", {"one\ntwo"}},
        {"x = \"unterminated", "x = \"____________", {"unterminated"}},
        {"let r#type = 1; // t\r\nz", "let r#type = 1; __ __\nz", {}},  // CR inside a comment is blanked
        {"'", "'", {}},
        {"for\"x\"", "for\"_\"", {"x"}},
    };
    for (const auto& c : cases) {
        const LexedSource lexed = lex_rust(c.source);
        EXPECT_EQ(picture(lexed), c.code) << c.source;
        EXPECT_EQ(contents(lexed), c.literals) << c.source;
        EXPECT_EQ(lexed.code.size(), c.source.size());
    }
}

TEST(LexersTest, JsTellsRegexLiteralsFromDivision) {
    // The token before a slash decides. At the start of the text or after "=", "return" or
    // "typeof" it opens a regex; after a name, a number, ")" or "]" it divides. A regex body is
    // blanked but not recorded, which is why every list of literals here is empty. An unclosed
    // regex stops at the end of its line, so "y = 1" stays visible.
    const LexCase cases[] = {
        {"a = b / c / d", "a = b / c / d", {}},
        {"x = /ab+c/gi.test(s)", "x = /____/gi.test(s)", {}},
        {"return /a/", "return /_/", {}},
        {"f(x) / 2 / y", "f(x) / 2 / y", {}},
        {"/^x$/.test(a)", "/___/.test(a)", {}},
        {"typeof /x/", "typeof /_/", {}},
        {"a[0] / b / c", "a[0] / b / c", {}},
        {"x = /[/]/; y", "x = /___/; y", {}},  // a '/' inside a class does not end the literal
        {"x = /a\\/b/", "x = /____/", {}},
        {"x = /open\ny = 1", "x = /____\ny = 1", {}},
        {"<div></div>", "<div></div>", {}},  // JSX: '/' after '<' divides, nothing is blanked
        {"2 / 3 / 4", "2 / 3 / 4", {}},
    };
    for (const auto& c : cases) {
        const LexedSource lexed = lex_js(c.source);
        EXPECT_EQ(picture(lexed), c.code) << c.source;
        EXPECT_EQ(contents(lexed), c.literals) << c.source;
    }
}

TEST(LexersTest, JsStringsTemplatesAndComments) {
    // Only the text parts of a template are blanked, while the code within ${ } stays visible.
    // Braces are counted there, so in `a${ {x:1}.x }b` the brace that closes the object does not
    // end the substitution. The recorded content is the whole raw text, and a nested template is a
    // literal of its own, listed after the outer one because its quote opens later. A plain string
    // ends at a line feed, but a template runs across it.
    const LexCase cases[] = {
        {"a = 'open\nb = 1", "a = '____\nb = 1", {"open"}},
        {R"(s = "q\"x" + 'y')", R"(s = "____" + '_')", {R"(q\"x)", "y"}},
        {"`a${ {x:1}.x }b`", "`_${ {x:1}.x }_`", {"a${ {x:1}.x }b"}},
        {"`x${`in${y}`}z`", "`_${`__${y}`}_`", {"x${`in${y}`}z", "in${y}"}},
        {"`line\nnext`", "`____\n____`", {"line\nnext"}},
        {"`open ${a", "`____ ${a", {"open ${a"}},
        {"// c 'x'\ny", "__ _ ___\ny", {}},
        {"/* a */ /re/", "__ _ __ /__/", {}},  // a comment leaves the previous token as it was
        {"/* never closed", "__ _____ ______", {}},
        {"x = `${a}` / 2", "x = `${a}` / 2", {"${a}"}},
    };
    for (const auto& c : cases) {
        const LexedSource lexed = lex_js(c.source);
        EXPECT_EQ(picture(lexed), c.code) << c.source;
        EXPECT_EQ(contents(lexed), c.literals) << c.source;
    }
}

TEST(LexersTest, LineFeedsSurviveSoLinesKeepTheirNumbers) {
    // Puts a line feed inside a block comment, single quotes, backticks and double quotes, so each
    // way of blanking is tried by both lexers, whatever each of them takes these for.
    const std::string_view source = "a /* one\ntwo */ b\n'x\ny' `t\nu` \"s\nt\"\n";
    for (const LexedSource& lexed : {lex_rust(source), lex_js(source)}) {
        std::vector<std::size_t> code_line_feeds;
        for (std::size_t i = 0; i < lexed.code.size(); ++i) {
            // The position after a line feed is where the next line starts, which makes the list
            // comparable with line_starts.
            if (lexed.code[i] == '\n') code_line_feeds.push_back(i + 1);
        }
        std::vector<std::size_t> expected(lexed.line_starts.begin() + 1, lexed.line_starts.end());
        EXPECT_EQ(code_line_feeds, expected);
        EXPECT_EQ(lexed.line_starts.front(), 0u);
        EXPECT_EQ(lexed.line_of(0), 1u);
        EXPECT_EQ(lexed.line_of(source.find("two")), 2u);
        EXPECT_EQ(lexed.line_of(source.size()), lexed.line_starts.size());
    }
}

TEST(LexersTest, LiteralContentOnlyAtAnOpeningQuote) {
    // The double quotes are at offsets 2 and 4, and the first single quote is at 7.
    const LexedSource lexed = lex_js(R"(f("a", 'b'))");
    EXPECT_EQ(literal_content(lexed, 2), "a");
    EXPECT_EQ(literal_content(lexed, 7), "b");
    EXPECT_EQ(literal_content(lexed, 4), std::nullopt);  // the closing quote
    EXPECT_EQ(literal_content(lexed, 0), std::nullopt);
}

TEST(LexersTest, InlineModuleSpans) {
    // A span is recorded only for a module with a body, so "mod c;" gives none. The search works
    // on the lexed code, which is why modules named in comments or strings do not appear.
    const struct {
        std::string_view source;
        std::vector<std::string> names;
    } cases[] = {
        {"mod a { mod b { } } mod c;", {"a", "b"}},
        {"mod r#type { }", {"type"}},
        {"// mod hidden { }\nmod shown {}", {"shown"}},
        {"let s = \"mod quoted {\";", {}},
        {"mod a {", {"a"}},
        {"pub(crate) mod x{ fn f() { let v = [1]; } }", {"x"}},
    };
    for (const auto& c : cases) {
        const LexedSource lexed = lex_rust(c.source);
        const auto spans = inline_mod_spans(lexed);
        std::vector<std::string> names;
        for (const auto& span : spans) {
            names.push_back(span.name);
            EXPECT_EQ(c.source[span.start], '{') << c.source;
            // The end is the closing brace itself, or the size of the source when the body is
            // never closed, so it must be compared with the size before it is used as an index.
            EXPECT_TRUE(span.end == c.source.size() || c.source[span.end] == '}') << c.source;
        }
        EXPECT_EQ(names, c.names) << c.source;
    }
    const std::string_view nested = "mod a { mod b { } } mod c;";
    const auto spans = inline_mod_spans(lex_rust(nested));
    ASSERT_EQ(spans.size(), 2u);
    // Spans come in the order of their opening braces, the outer module first. Its end is the
    // second closing brace, at offset 18, and the inner one ends at 16, so an inner body must not
    // close the outer span.
    EXPECT_EQ(spans[0].end, nested.find("} mod c"));
    EXPECT_EQ(spans[1].end, nested.find("} }"));
    EXPECT_EQ(inline_mod_spans(lex_rust("mod a {")).front().end, 7u);
}

}  // namespace
}  // namespace kestrune::context_engine::topology
