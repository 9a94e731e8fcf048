#include "context_engine/topology/lexer_output.hpp"

namespace kestrune::context_engine::topology {
namespace {

using lexing::is_word_byte;
using lexing::LexerOutput;

// The longest escape a character literal holds is '\u{10FFFF}': its closing quote lies at most
// 16 bytes after the opening one.
constexpr std::size_t kEscapedCharFirstClose = 3;
constexpr std::size_t kEscapedCharLastClose = 16;

std::size_t utf8_length(unsigned char lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

// An apostrophe at `p`: a character literal, or a lifetime or label that stays code.
std::size_t char_literal(LexerOutput& out, std::size_t p) {
    const std::size_t n = out.size();
    const unsigned char next = out.peek(p + 1);
    if (p + 1 >= n || next == '\'') return p + 1;
    std::size_t close = std::string_view::npos;
    if (next == '\\') {
        for (std::size_t q = p + kEscapedCharFirstClose; q <= p + kEscapedCharLastClose && q < n; ++q) {
            if (out.at(q) == '\'') {
                close = q;
                break;
            }
            if (out.at(q) == '\n') break;
        }
    } else {
        const std::size_t q = p + 1 + utf8_length(next);
        if (q < n && out.at(q) == '\'') close = q;
    }
    if (close == std::string_view::npos) return p + 1;
    out.record(p, p + 1, close);
    out.mask(p + 1, close);
    return close + 1;
}

// A block comment at `p` ("/*"), nested ones counted; returns its end.
std::size_t block_comment(LexerOutput& out, std::size_t p) {
    const std::size_t n = out.size();
    std::size_t depth = 0;
    std::size_t i = p;
    std::size_t end = n;
    while (i + 1 < n) {
        if (out.at(i) == '/' && out.at(i + 1) == '*') {
            ++depth;
            i += 2;
        } else if (out.at(i) == '*' && out.at(i + 1) == '/') {
            if (depth == 1) {
                end = i + 2;
                break;
            }
            --depth;
            i += 2;
        } else {
            ++i;
        }
    }
    out.mask(p, end);
    return end;
}

// A raw string whose 'r' is at `r` (already known to be followed by hashes and a double quote).
std::size_t raw_string(LexerOutput& out, std::size_t r) {
    const std::string_view text = out.text();
    std::size_t open = r + 1;
    while (text[open] == '#') ++open;
    const std::size_t hashes = open - r - 1;
    std::size_t close = open + 1;
    while (true) {
        close = text.find('"', close);
        if (close == std::string_view::npos) {
            out.record(open, open + 1, text.size());
            out.mask(open + 1, text.size());
            return text.size();
        }
        std::size_t h = 0;
        while (h < hashes && close + 1 + h < text.size() && text[close + 1 + h] == '#') ++h;
        if (h == hashes) break;
        ++close;
    }
    out.record(open, open + 1, close);
    out.mask(open + 1, close);
    return close + 1;
}

// When a word at `p` starts a raw string (r, br or cr, then hashes and a double quote), its 'r'.
std::optional<std::size_t> raw_string_r(const LexerOutput& out, std::size_t p) {
    std::size_t r = p;
    if (out.at(p) == 'b' || out.at(p) == 'c') ++r;
    if (out.peek(r) != 'r') return std::nullopt;
    std::size_t q = r + 1;
    while (out.peek(q) == '#') ++q;
    if (out.peek(q) != '"') return std::nullopt;
    return r;
}

}  // namespace

LexedSource lex_rust(std::string_view text) {
    LexerOutput out(text);
    const std::size_t n = text.size();
    std::size_t p = 0;
    while (p < n) {
        const unsigned char b = out.at(p);
        if (b == '"') {
            p = out.quoted_string(p, false);
        } else if (b == '\'') {
            p = char_literal(out, p);
        } else if (b == '/' && out.peek(p + 1) == '/') {
            const std::size_t end = std::min(text.find('\n', p), n);
            out.mask(p, end);
            p = end;
        } else if (b == '/' && out.peek(p + 1) == '*') {
            p = block_comment(out, p);
        } else if (is_word_byte(b)) {
            if (const auto r = raw_string_r(out, p)) {
                p = raw_string(out, *r);
            } else if ((b == 'b' || b == 'c') && out.peek(p + 1) == '"') {
                p = out.quoted_string(p + 1, false);
            } else if (b == 'b' && out.peek(p + 1) == '\'') {
                p = char_literal(out, p + 1);
            } else {
                while (p < n && is_word_byte(out.at(p))) ++p;
            }
        } else {
            ++p;
        }
    }
    return out.finish();
}

}  // namespace kestrune::context_engine::topology
