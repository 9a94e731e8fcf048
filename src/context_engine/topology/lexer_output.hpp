// The lexers' shared working state: the code buffer they blank and the literal table they fill.
// Internal to lex_rust.cpp, lex_js.cpp and lexers.cpp.
#pragma once

#include <algorithm>
#include <cstring>

#include "context_engine/topology/lexers.hpp"

namespace kestrune::context_engine::topology::lexing {

class LexerOutput {
public:
    explicit LexerOutput(std::string_view text) : text_(text) {
        lexed_.code.assign(text);
        lexed_.source = text;
    }

    std::string_view text() const { return text_; }
    std::size_t size() const { return text_.size(); }
    unsigned char at(std::size_t p) const { return static_cast<unsigned char>(text_[p]); }
    // The byte at `p`, or 0 past the end.
    unsigned char peek(std::size_t p) const { return p < text_.size() ? at(p) : 0; }

    // Blanks [begin, end) except line feeds.
    void mask(std::size_t begin, std::size_t end) {
        end = std::min(end, text_.size());
        char* code = lexed_.code.data();
        for (std::size_t i = begin; i < end; ++i) {
            if (code[i] != '\n') code[i] = ' ';
        }
    }

    void record(std::size_t open, std::size_t content_start, std::size_t content_end) {
        if (!lexed_.literals.empty() && lexed_.literals.back().open > open) unordered_ = true;
        lexed_.literals.push_back({open, content_start, content_end});
    }

    // A quoted string whose opening quote is at `q`: records and blanks its content and returns
    // where lexing goes on (after the closing quote, or where the scan stopped).
    std::size_t quoted_string(std::size_t q, bool stop_at_line_end) {
        const char quote = text_[q];
        std::size_t e = q + 1;
        while (e < text_.size()) {
            const char c = text_[e];
            if (c == '\\') {
                e += 2;
                continue;
            }
            if (c == quote || (stop_at_line_end && c == '\n')) break;
            ++e;
        }
        e = std::min(e, text_.size());  // an escape as the last byte steps past the end
        record(q, q + 1, e);
        mask(q + 1, e);
        return e < text_.size() && text_[e] == quote ? e + 1 : e;
    }

    LexedSource finish() {
        if (unordered_) {
            std::sort(lexed_.literals.begin(), lexed_.literals.end(),
                      [](const LiteralSpan& a, const LiteralSpan& b) { return a.open < b.open; });
        }
        auto& starts = lexed_.line_starts;
        starts.push_back(0);
        const char* base = text_.data();
        const char* end = base + text_.size();
        for (const char* p = base; (p = static_cast<const char*>(std::memchr(p, '\n', end - p))) != nullptr; ++p) {
            starts.push_back(static_cast<std::size_t>(p - base) + 1);
        }
        return std::move(lexed_);
    }

private:
    std::string_view text_;
    LexedSource lexed_;
    bool unordered_ = false;
};

inline bool is_word_byte(unsigned char b) {
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_' || b >= 0x80;
}

}  // namespace kestrune::context_engine::topology::lexing
