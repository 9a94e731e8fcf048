#include "util/glob/glob.hpp"

#include <optional>
#include <vector>

#include <fmt/format.h>

#include "util/text.hpp"

namespace kestrune::util::glob {

namespace {

enum class TokenKind { Literal, Any, ZeroOrMore, RecursivePrefix, RecursiveSuffix, RecursiveZeroOrMore, Class, Alternates };

struct Token;
using Tokens = std::vector<Token>;

struct Token {
    explicit Token(TokenKind k, char32_t c = 0) : kind(k), literal(c) {}
    TokenKind kind;
    char32_t literal = 0;
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;
    std::vector<Tokens> alternatives;
};

struct ParseError {
    std::string why;
};

// Walks the glob one character at a time and builds the token tree. The stack holds the token
// list being filled: the glob's own, or while inside `{…}` the current alternative's.
class Parser {
public:
    Parser(std::string_view glob, const GlobOptions& options) : glob_(glob), options_(options) {}

    std::expected<Tokens, ParseError> parse() {
        stack_.push_back({});
        while (auto c = bump()) {
            std::optional<ParseError> error;
            switch (*c) {
                case '?': push(Token(TokenKind::Any)); break;
                case '*': parse_star(); break;
                case '[': error = parse_class(); break;
                case '{': error = push_alternate(); break;
                case '}': error = pop_alternate(); break;
                case ',': parse_comma(); break;
                case '\\':
                    if (options_.backslash_escape) {
                        auto next = bump();
                        if (!next) return std::unexpected(ParseError{"dangling '\\'"});
                        push_literal(*next);
                    } else {
                        push_literal('\\');
                    }
                    break;
                default: push_literal(*c); break;
            }
            if (error) return std::unexpected(std::move(*error));
        }
        if (stack_.size() > 1) {
            return std::unexpected(ParseError{"unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)"});
        }
        return std::move(stack_.front());
    }

private:
    std::optional<char32_t> peek() const {
        if (pos_ >= glob_.size()) return std::nullopt;
        return text::decode_at(glob_, pos_).value;
    }
    std::optional<char32_t> bump() {
        if (pos_ >= glob_.size()) return std::nullopt;
        const auto d = text::decode_at(glob_, pos_);
        pos_ += d.length;
        prev_ = cur_;
        cur_ = d.valid ? d.value : U'\uFFFD';
        return cur_;
    }

    Tokens& top() { return stack_.back(); }
    void push(Token token) { top().push_back(std::move(token)); }
    void push_literal(char32_t c) { push(Token(TokenKind::Literal, c)); }
    void push_zero_or_more_twice() {
        push(Token(TokenKind::ZeroOrMore));
        push(Token(TokenKind::ZeroOrMore));
    }

    void parse_star() {
        const auto prev = prev_;
        if (peek() != U'*') {
            push(Token(TokenKind::ZeroOrMore));
            return;
        }
        bump();
        if (top().empty()) {
            if (peek() && *peek() != '/') {
                push_zero_or_more_twice();
            } else {
                push(Token(TokenKind::RecursivePrefix));
                bump();  // the separator after the leading `**`, if any
            }
            return;
        }
        if (prev != U'/') {
            if (stack_.size() <= 1 || (prev != U',' && prev != U'{')) {
                push_zero_or_more_twice();
                return;
            }
        }
        bool is_suffix = false;
        const auto next = peek();
        if (!next) {
            is_suffix = true;
        } else if ((*next == ',' || *next == '}') && stack_.size() >= 2) {
            is_suffix = true;
        } else if (*next == '/') {
            bump();
        } else {
            push_zero_or_more_twice();
            return;
        }
        // The separator before the `**` becomes part of the recursive token.
        Token last = std::move(top().back());
        top().pop_back();
        if (last.kind == TokenKind::RecursivePrefix || last.kind == TokenKind::RecursiveSuffix) {
            push(std::move(last));
        } else {
            push(Token(is_suffix ? TokenKind::RecursiveSuffix : TokenKind::RecursiveZeroOrMore));
        }
    }

    std::optional<ParseError> parse_class() {
        const auto saved_pos = pos_;
        const auto saved_prev = prev_;
        const auto saved_cur = cur_;
        Token token(TokenKind::Class);
        if (peek() == U'!' || peek() == U'^') {
            bump();
            token.negated = true;
        }
        bool first = true;
        bool in_range = false;
        for (;;) {
            auto c = bump();
            if (!c) {
                if (!options_.allow_unclosed_class) return ParseError{"unclosed character class; missing ']'"};
                pos_ = saved_pos;
                prev_ = saved_prev;
                cur_ = saved_cur;
                push_literal('[');
                return std::nullopt;
            }
            if (*c == ']') {
                if (!first) break;
                token.ranges.emplace_back(']', ']');
            } else if (*c == '-') {
                if (first) {
                    token.ranges.emplace_back('-', '-');
                } else if (in_range) {
                    if (auto e = close_range(token.ranges.back(), '-')) return e;
                    in_range = false;
                } else {
                    in_range = true;
                }
            } else {
                if (in_range) {
                    if (auto e = close_range(token.ranges.back(), *c)) return e;
                } else {
                    token.ranges.emplace_back(*c, *c);
                }
                in_range = false;
            }
            first = false;
        }
        if (in_range) token.ranges.emplace_back('-', '-');
        push(std::move(token));
        return std::nullopt;
    }

    static std::optional<ParseError> close_range(std::pair<char32_t, char32_t>& range, char32_t end) {
        if (range.first > end) {
            std::string a, b;
            text::append_utf8(a, range.first);
            text::append_utf8(b, end);
            return ParseError{fmt::format("invalid range; '{}' > '{}'", a, b)};
        }
        range.second = end;
        return std::nullopt;
    }

    std::optional<ParseError> push_alternate() {
        if (stack_.size() > 1) return ParseError{"nested alternate groups are not allowed"};
        alternatives_.clear();
        stack_.push_back({});
        return std::nullopt;
    }

    std::optional<ParseError> pop_alternate() {
        if (stack_.size() <= 1) {
            return ParseError{"unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)"};
        }
        alternatives_.push_back(std::move(stack_.back()));
        stack_.pop_back();
        Token token(TokenKind::Alternates);
        token.alternatives = std::move(alternatives_);
        push(std::move(token));
        alternatives_.clear();
        return std::nullopt;
    }

    void parse_comma() {
        if (stack_.size() <= 1) {
            push_literal(',');
            return;
        }
        alternatives_.push_back(std::move(stack_.back()));
        stack_.back().clear();
    }

    std::string_view glob_;
    GlobOptions options_;
    std::size_t pos_ = 0;
    std::optional<char32_t> prev_;
    std::optional<char32_t> cur_;
    std::vector<Tokens> stack_;
    std::vector<Tokens> alternatives_;
};

void append_code_point(std::string& out, char32_t c) { out += fmt::format("\\x{{{:x}}}", static_cast<std::uint32_t>(c)); }

void append_literal(std::string& out, char32_t c) {
    if (c < 0x80 && !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
        append_code_point(out, c);
    } else {
        text::append_utf8(out, c);
    }
}

void append_tokens(std::string& out, const Tokens& tokens, const GlobOptions& options) {
    const std::string_view any = options.literal_separator ? "[^/]" : ".";
    const std::string_view zero_or_more = options.literal_separator ? "[^/]*" : ".*";
    for (const auto& token : tokens) {
        switch (token.kind) {
            case TokenKind::Literal: append_literal(out, token.literal); break;
            case TokenKind::Any: out += any; break;
            case TokenKind::ZeroOrMore: out += zero_or_more; break;
            case TokenKind::RecursivePrefix: out += "(?:/?|.*/)"; break;
            case TokenKind::RecursiveSuffix: out += "/.*"; break;
            case TokenKind::RecursiveZeroOrMore: out += "(?:/|/.*/)"; break;
            case TokenKind::Class:
                out += token.negated ? "[^" : "[";
                for (const auto& [lo, hi] : token.ranges) {
                    append_code_point(out, lo);
                    if (hi != lo) {
                        out += '-';
                        append_code_point(out, hi);
                    }
                }
                out += ']';
                break;
            case TokenKind::Alternates:
                out += "(?:";
                for (std::size_t i = 0; i < token.alternatives.size(); ++i) {
                    if (i > 0) out += '|';
                    append_tokens(out, token.alternatives[i], options);
                }
                out += ')';
                break;
        }
    }
}

std::string anchored(std::string_view body) { return fmt::format("(?s)^(?:{})\\z", body); }

}  // namespace

Result<Glob> Glob::compile(std::string_view glob, GlobOptions options) {
    auto tokens = Parser(glob, options).parse();
    if (!tokens) return fail(AppError::invalid(fmt::format("error parsing glob '{}': {}", glob, tokens.error().why)));
    std::string body;
    if (tokens->size() == 1 && tokens->front().kind == TokenKind::RecursivePrefix) {
        body = ".*";  // `**` alone: everything
    } else {
        append_tokens(body, *tokens, options);
    }
    auto regex = Regex::compile(anchored(body), {.case_insensitive = options.case_insensitive});
    if (!regex) return fail(AppError::invalid(fmt::format("error parsing glob '{}': {}", glob, regex.error().payload_text())));
    return Glob(std::string(glob), std::move(body), options, std::move(*regex));
}

Result<GlobSet> GlobSet::build(std::span<const Glob> globs) {
    if (globs.empty()) return GlobSet();
    std::string body;
    for (std::size_t i = 0; i < globs.size(); ++i) {
        if (globs[i].options().case_insensitive != globs.front().options().case_insensitive) {
            return fail(AppError::invalid("a glob set needs one case option for all its globs"));
        }
        if (i > 0) body += '|';
        body += "(?:" + globs[i].pattern_body() + ")";
    }
    auto regex = Regex::compile(anchored(body), {.case_insensitive = globs.front().options().case_insensitive});
    if (!regex) return fail(regex.error());
    return GlobSet(std::move(*regex));
}

}  // namespace kestrune::util::glob
