/*
 * Splits JavaScript text into code and non-code in one pass from left to right, blanking comments,
 * regular-expression bodies and template text. `step` looks at one byte, hands strings, words,
 * slashes and templates to their own methods, and continues at the position they return. Two
 * pieces of state link the steps: the kind of the last token, which decides what a '/' means, and
 * a stack of templates whose interpolation is being read as code.
 */
#include <array>

#include "context_engine/topology/lexer_output.hpp"

namespace kestrune::context_engine::topology {
namespace {

using lexing::LexerOutput;

// After these words a '/' opens a regular-expression literal; after any other word it divides.
constexpr std::array<std::string_view, 14> kRegexAfterWords = {
    "do", "in", "of", "new", "case", "else", "void", "throw", "yield", "await", "return", "typeof", "delete", "instanceof"};

bool is_js_word_byte(unsigned char b) { return lexing::is_word_byte(b) || b == '$'; }

enum class Previous { Start, Punctuation, Word, RegexWord, Literal };

struct Interpolation {
    std::size_t template_open;  // the template's backtick
    std::size_t depth = 0;      // braces opened inside the interpolation and not closed yet
};

class JsLexer {
public:
    explicit JsLexer(std::string_view text) : out_(text), n_(text.size()) {}

    LexedSource run() {
        std::size_t p = 0;
        while (p < n_) p = step(p);
        // Templates whose interpolation never closed run to the end of the text.
        while (!open_.empty()) {
            // Innermost first. Templates that end inside their own text are not on the stack, as
            // `template_segment` has recorded them already.
            out_.record(open_.back().template_open, open_.back().template_open + 1, n_);
            open_.pop_back();
        }
        return out_.finish();
    }

private:
    std::size_t step(std::size_t p) {
        const unsigned char b = out_.at(p);
        switch (b) {
            case ' ': case '\t': case '\n': case '\f': case '\r':
                return p + 1;
            case '"': case '\'':
                previous_ = Previous::Literal;
                return out_.quoted_string(p, true);
            case '`':
                // Set before the call, because `template_segment` replaces it with '{' when it
                // stops at an interpolation, and a '/' there opens a regular expression.
                previous_ = Previous::Literal;
                return template_segment(p, p + 1);
            case '{':
                if (!open_.empty()) ++open_.back().depth;
                punctuation('{');
                return p + 1;
            case '}':
                if (!open_.empty()) {
                    // Only a '}' at depth 0 ends the interpolation. In `${ {a: 1} }` the inner '{'
                    // raises the depth to 1, the first '}' lowers it to 0, and the second resumes
                    // the template text.
                    if (open_.back().depth == 0) {
                        const std::size_t backtick = open_.back().template_open;
                        open_.pop_back();
                        previous_ = Previous::Literal;
                        return template_segment(backtick, p + 1);
                    }
                    --open_.back().depth;
                }
                punctuation('}');
                return p + 1;
            case '/':
                return slash(p);
            default:
                break;
        }
        if (is_js_word_byte(b)) return word(p);
        punctuation(static_cast<char>(b));
        return p + 1;
    }

    void punctuation(char c) {
        previous_ = Previous::Punctuation;
        previous_punctuation_ = c;
    }

    std::size_t word(std::size_t p) {
        const std::size_t start = p;
        while (p < n_ && is_js_word_byte(out_.at(p))) ++p;
        const unsigned char first = out_.at(start);
        // A number is a value, so the slash in `10 / 2` divides.
        if (first >= '0' && first <= '9') {
            previous_ = Previous::Literal;
        } else {
            const std::string_view w = out_.text().substr(start, p - start);
            const bool regex_word = std::find(kRegexAfterWords.begin(), kRegexAfterWords.end(), w) != kRegexAfterWords.end();
            previous_ = regex_word ? Previous::RegexWord : Previous::Word;
        }
        return p;
    }

    std::size_t slash(std::size_t p) {
        const unsigned char next = out_.peek(p + 1);
        if (next == '/') {
            // Without a line feed `find` returns npos, the largest value, and the minimum becomes
            // the end of the text. The line feed itself is not masked.
            const std::size_t end = std::min(out_.text().find('\n', p), n_);
            out_.mask(p, end);
            return end;
        }
        if (next == '*') {
            const std::size_t close = out_.text().find("*/", p + 2);
            const std::size_t end = close == std::string_view::npos ? n_ : close + 2;
            out_.mask(p, end);
            return end;
        }
        if (!regex_may_start()) {
            punctuation('/');
            return p + 1;
        }
        previous_ = Previous::Literal;
        return regex_literal(p);
    }

    // A '/' after a value divides, and after an operator or an opening bracket it starts a
    // literal: `(/a/` has one, `(a) / b` has none. Ruling out '<' keeps a closing tag such as
    // `</div>` from being read as a literal.
    bool regex_may_start() const {
        switch (previous_) {
            case Previous::Start:
            case Previous::RegexWord:
                return true;
            case Previous::Punctuation:
                return previous_punctuation_ != ')' && previous_punctuation_ != ']' && previous_punctuation_ != '}' &&
                       previous_punctuation_ != '.' && previous_punctuation_ != '<';
            default:
                return false;
        }
    }

    // A regular-expression literal whose first slash is at `p`: blanks its body, steps over its flags.
    std::size_t regex_literal(std::size_t p) {
        std::size_t i = p + 1;
        // A '/' inside a character class does not end the literal, so `/[/]/` is read whole.
        bool in_class = false;
        while (i < n_) {
            const unsigned char c = out_.at(i);
            if (c == '\\') {
                i += 2;
                continue;
            }
            if (c == '\n') break;
            if (c == '[') in_class = true;
            else if (c == ']') in_class = false;
            else if (c == '/' && !in_class) break;
            ++i;
        }
        // An escape in the last byte moves `i` one past the end, which must not reach `mask` or
        // `at`.
        i = std::min(i, n_);
        // Both slashes stay in the code; only what lies between them is blanked.
        out_.mask(p + 1, i);
        if (i >= n_ || out_.at(i) != '/') return i;  // unterminated: ends at the line feed or the end
        ++i;
        while (i < n_ && ((out_.at(i) | 0x20) >= 'a' && (out_.at(i) | 0x20) <= 'z')) ++i;
        return i;
    }

    // The template whose backtick is at `backtick`, from a segment starting at `s`: blanks string
    // text up to the next interpolation (whose code is lexed as code) or the closing backtick.
    std::size_t template_segment(std::size_t backtick, std::size_t s) {
        std::size_t i = s;
        while (i < n_) {
            const unsigned char c = out_.at(i);
            if (c == '\\') {
                // Steps over the escaped byte, so neither an escaped backtick nor `\${` ends the
                // segment.
                i += 2;
                continue;
            }
            if (c == '$' && out_.peek(i + 1) == '{') {
                out_.mask(s, i);
                // Keeps the opening backtick for the segment after the matching '}'. A template
                // nested in the interpolation gets an entry of its own above this one.
                open_.push_back({backtick});
                punctuation('{');
                return i + 2;
            }
            if (c == '`') {
                out_.mask(s, i);
                // Recorded once, at the closing backtick, from the very first one: the span covers
                // all segments and the interpolations between them.
                out_.record(backtick, backtick + 1, i);
                return i + 1;
            }
            ++i;
        }
        out_.mask(s, n_);
        out_.record(backtick, backtick + 1, n_);
        return n_;
    }

    LexerOutput out_;
    std::size_t n_;
    Previous previous_ = Previous::Start;
    // Read only while `previous_` is Punctuation; otherwise it may hold an older character.
    char previous_punctuation_ = 0;
    std::vector<Interpolation> open_;
};

}  // namespace

LexedSource lex_js(std::string_view text) { return JsLexer(text).run(); }

}  // namespace kestrune::context_engine::topology
