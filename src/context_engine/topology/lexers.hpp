// Source lexers for the code readers: a copy of a file's text with every comment and the content
// of every string-like literal blanked, byte for byte, so that patterns run over it see only code
// while its offsets stay offsets into the real file; beside it, where each literal's content lies.
//
// Blanking replaces each byte with a space except line feeds, which stay (so lines keep their
// numbers); quote characters, backticks, regex slashes and raw-string prefixes and hashes stay.
// No input makes a lexer fail: unterminated comments and literals run to the end of the text
// (single-line JavaScript strings and regex literals to the end of their line).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::context_engine::topology {

struct LiteralSpan {
    std::size_t open = 0;           // offset of the opening quote, backtick or raw-string quote
    std::size_t content_start = 0;  // first content byte
    std::size_t content_end = 0;    // the closing quote, or where an unterminated literal stopped
};

struct LexedSource {
    std::string code;                      // same length as `source`
    std::string_view source;               // the lexed text, borrowed: it must outlive this
    std::vector<std::size_t> line_starts;  // 0, then the offset after every line feed
    std::vector<LiteralSpan> literals;     // ordered by `open`

    // The literal whose opening quote is at `open`, if one is.
    const LiteralSpan* literal_at(std::size_t open) const;
    // 1-based line of a byte offset.
    std::size_t line_of(std::size_t offset) const;
};

// Rust: line and nested block comments, strings, byte and C strings, raw strings with any number
// of hashes, character literals (a lifetime stays code).
LexedSource lex_rust(std::string_view text);

// JavaScript and TypeScript: comments, quoted strings (ending at a line feed), templates whose
// interpolations stay code, and regular-expression literals told from division by the token
// before the '/'.
LexedSource lex_js(std::string_view text);

// The content of the literal that opens at `open`, as a view of the source; none when no literal
// opens there.
std::optional<std::string_view> literal_content(const LexedSource& lexed, std::size_t open);

// A named region of a text, such as an inline module body: `start` is its '{', `end` its closer.
struct NamedSpan {
    std::string name;
    std::size_t start = 0;
    std::size_t end = 0;
};

// Rust inline modules (`mod name { ... }`), outer before inner, in text order. A search that gives
// up stops the list there and sets `*gave_up` when given.
std::vector<NamedSpan> inline_mod_spans(const LexedSource& lexed, bool* gave_up = nullptr);

}  // namespace kestrune::context_engine::topology
