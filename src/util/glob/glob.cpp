/*
 * Compiles globs and matches paths against them, one at a time or as a set. Parser turns the text
 * into a token tree, from which shape_of picks out simple forms that string comparisons can decide
 * and append_tokens writes a regular expression body. Glob::compile keeps both, and Glob::matches
 * uses the comparison where the shape allows it and the regex otherwise. GlobSet::build keeps
 * shaped globs as they are and joins the bodies of the others into one regex, so a set costs one
 * regex search at most.
 */
#include "util/glob/glob.hpp"

#include <optional>
#include <vector>

#include <fmt/format.h>

#include "util/text.hpp"

namespace kestrune::util::glob {

namespace {

enum class TokenKind { Literal, Any, ZeroOrMore, RecursivePrefix, RecursiveSuffix, RecursiveZeroOrMore, Class, Alternates };

// Declared early because a token holds lists of tokens; a vector may name an incomplete element
// type as long as the type is complete before the vector is used.
struct Token;
using Tokens = std::vector<Token>;

// The kind tells which fields count: literal for Literal, negated and ranges (both ends included)
// for Class, alternatives for Alternates.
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

// Walks the glob one character at a time and builds the token tree. The stack holds one frame
// per open level: the glob's own token list, then for each open `{…}` the alternatives finished so
// far and the one being filled.
class Parser {
public:
    Parser(std::string_view glob, const GlobOptions& options) : glob_(glob), options_(options) {}

    // Good for one call per Parser, since it leaves pos_ at the end and moves the root tokens out.
    // The first frame is the glob's own level, so a stack deeper than one means that a `{` is
    // open.
    std::expected<Tokens, ParseError> parse() {
        stack_.emplace_back();
        while (auto c = bump()) {
            std::optional<ParseError> error;
            switch (*c) {
                case '?': push(Token(TokenKind::Any)); break;
                case '*': parse_star(); break;
                case '[': error = parse_class(); break;
                case '{': error = push_alternate(); break;
                case '}': error = pop_alternate(); break;
                case ',': parse_comma(); break;
                // If backslash_is_separator is set, bump() has already turned the backslash into
                // `/`, so this case is not reached and nothing can be escaped. Otherwise `\*`
                // pushes a literal star.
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
        return std::move(stack_.front().tokens);
    }

private:
    // A backslash read as a separator is `/` everywhere, `**` detection included.
    char32_t as_read(char32_t c) const { return c == U'\\' && options_.backslash_is_separator ? U'/' : c; }
    std::optional<char32_t> peek() const {
        if (pos_ >= glob_.size()) return std::nullopt;
        return as_read(text::decode_at(glob_, pos_).value);
    }
    // Besides moving pos_ on, this keeps the last two characters read. parse_star relies on prev_
    // being the character just before its star, so input has to be consumed through here.
    std::optional<char32_t> bump() {
        if (pos_ >= glob_.size()) return std::nullopt;
        const auto d = text::decode_at(glob_, pos_);
        pos_ += d.length;
        prev_ = cur_;
        cur_ = d.valid ? as_read(d.value) : U'\uFFFD';
        return cur_;
    }

    Tokens& top() { return stack_.back().tokens; }
    void push(Token token) { top().push_back(std::move(token)); }
    void push_literal(char32_t c) { push(Token(TokenKind::Literal, c)); }
    void push_zero_or_more_twice() {
        push(Token(TokenKind::ZeroOrMore));
        push(Token(TokenKind::ZeroOrMore));
    }

    void parse_star() {
        // Saved now because the bump() for the second star overwrites prev_.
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
        // The state just after the `[` is kept for the unclosed case: with allow_unclosed_class,
        // `[ab` rewinds to here, pushes a literal `[` and lets parse() read `ab` as ordinary
        // characters.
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
                // A `]` in first place, also after `!` or `^`, is a member and does not close the
                // class: `[]a]` holds `]` and `a`. Backslash has no escaping role inside a class.
                if (!first) break;
                token.ranges.emplace_back(']', ']');
            } else if (*c == '-') {
                if (first) {
                    token.ranges.emplace_back('-', '-');
                } else if (in_range) {
                    // A second dash can be the upper end of a range: `[+--]` runs from `+` to `-`.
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
        // A dash still waiting for its upper end is an ordinary member: `[a-]` holds `a` and `-`.
        if (in_range) token.ranges.emplace_back('-', '-');
        push(std::move(token));
        return std::nullopt;
    }

    // Widens the single-character range that its lower end had already added: for `[a-z]`, (a, a)
    // becomes (a, z). Equal ends are allowed, while `[z-a]` is an error.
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
        if (stack_.size() > 1 && !options_.nested_alternates) return ParseError{"nested alternate groups are not allowed"};
        stack_.emplace_back();
        return std::nullopt;
    }

    std::optional<ParseError> pop_alternate() {
        if (stack_.size() <= 1) {
            return ParseError{"unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)"};
        }
        // The frame is taken off the stack before the token is pushed, so that the token lands in
        // the enclosing level. The alternative after the last comma has not been stored yet and is
        // added here, even when empty: `{a,}` matches `a` or nothing.
        Frame group = std::move(stack_.back());
        stack_.pop_back();
        group.alternatives.push_back(std::move(group.tokens));
        Token token(TokenKind::Alternates);
        token.alternatives = std::move(group.alternatives);
        push(std::move(token));
        return std::nullopt;
    }

    void parse_comma() {
        if (stack_.size() <= 1) {
            push_literal(',');
            return;
        }
        Frame& group = stack_.back();
        group.alternatives.push_back(std::move(group.tokens));
        // A moved-from vector has no guaranteed content, and parse_star takes an empty list as the
        // start of an alternative.
        group.tokens.clear();
    }

    struct Frame {
        Tokens tokens;
        std::vector<Tokens> alternatives;
    };

    std::string_view glob_;
    GlobOptions options_;
    std::size_t pos_ = 0;
    std::optional<char32_t> prev_;
    std::optional<char32_t> cur_;
    std::vector<Frame> stack_;
};

void append_code_point(std::string& out, char32_t c) { out += fmt::format("\\x{{{:x}}}", static_cast<std::uint32_t>(c)); }

// ASCII other than letters and digits is written as a hex escape, so no glob literal can act as
// regex syntax: `a.b` becomes `a\x{2e}b`.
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
                // The group keeps each `|` local: `x{a,b}y` means `xay` or `xby`.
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

// The inner group puts a body with a top-level `|`, as GlobSet::build makes, under both anchors.
// With `(?s)` the dot also matches a newline in a path, and `\z` is the very end, not the place
// before a final newline.
std::string anchored(std::string_view body) { return fmt::format("(?s)^(?:{})\\z", body); }

bool ascii_only(std::string_view text) {
    for (unsigned char c : text) {
        if (c >= 0x80) return false;
    }
    return true;
}

// The literal text of a run of literal tokens; none when another token is among them.
std::optional<std::string> literal_of(const Tokens& tokens, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
        if (tokens[i].kind != TokenKind::Literal) return std::nullopt;
        text::append_utf8(out, tokens[i].literal);
    }
    return out;
}

struct ShapeOf {
    Glob::Shape shape = Glob::Shape::Pattern;
    std::string literal;
};

// Recognises the shapes that a few string comparisons decide exactly as the pattern would.
ShapeOf shape_of(const Tokens& tokens, const GlobOptions& options) {
    const auto n = tokens.size();
    ShapeOf none;
    if (n == 0) return none;
    // When case is ignored the literal must be ASCII, because equal_text folds only A to Z. The
    // empty check keeps `**` alone from becoming a Component with no name.
    auto usable = [&](const std::optional<std::string>& literal, bool slash_allowed) {
        if (!literal || literal->empty()) return false;
        if (!slash_allowed && literal->find('/') != std::string::npos) return false;
        return !options.case_insensitive || ascii_only(*literal);
    };
    if (auto exact = literal_of(tokens, 0, n); usable(exact, true)) return {Glob::Shape::Exact, *exact};
    if (tokens[0].kind != TokenKind::RecursivePrefix) return none;
    if (auto name = literal_of(tokens, 1, n); usable(name, false)) return {Glob::Shape::Component, *name};
    if (n >= 3 && tokens[n - 1].kind == TokenKind::RecursiveSuffix) {
        if (auto name = literal_of(tokens, 1, n - 1); usable(name, false)) return {Glob::Shape::ComponentFolder, *name};
    }
    if (n >= 3 && tokens[1].kind == TokenKind::ZeroOrMore) {
        // Without a slash in the suffix, a path that ends with it has all of it in its last
        // component, so comparing the end is enough.
        if (auto suffix = literal_of(tokens, 2, n); usable(suffix, false)) return {Glob::Shape::Suffix, *suffix};
    }
    return none;
}

bool equal_text(std::string_view a, std::string_view b, bool fold) {
    if (a.size() != b.size()) return false;
    if (!fold) return a == b;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool ends_with_text(std::string_view text, std::string_view suffix, bool fold) {
    return text.size() >= suffix.size() && equal_text(text.substr(text.size() - suffix.size()), suffix, fold);
}

bool starts_with_text(std::string_view text, std::string_view prefix, bool fold) {
    return text.size() >= prefix.size() && equal_text(text.substr(0, prefix.size()), prefix, fold);
}

}  // namespace

Result<Glob> Glob::compile(std::string_view glob, GlobOptions options) {
    auto tokens = Parser(glob, options).parse();
    if (!tokens) return fail(AppError::invalid(fmt::format("error parsing glob '{}': {}", glob, tokens.error().why)));
    const ShapeOf shape = shape_of(*tokens, options);
    std::string body;
    // The usual prefix pattern accepts only an empty path or one that ends in a slash when nothing
    // follows it, so a lone `**` needs its own body.
    if (tokens->size() == 1 && tokens->front().kind == TokenKind::RecursivePrefix) {
        body = ".*";  // `**` alone: everything
    } else {
        append_tokens(body, *tokens, options);
    }
    // The body is stored without the anchors, so that GlobSet::build can join several bodies and
    // anchor them once.
    auto regex = Regex::compile(anchored(body), {.case_insensitive = options.case_insensitive});
    if (!regex) return fail(AppError::invalid(fmt::format("error parsing glob '{}': {}", glob, regex.error().payload_text())));
    return Glob(std::string(glob), std::move(body), options, std::move(*regex), shape.shape, shape.literal);
}

bool Glob::matches(std::string_view path) const {
    const bool fold = options_.case_insensitive;
    switch (shape_) {
        case Shape::Pattern: return regex_.search(path);
        case Shape::Exact: return equal_text(path, literal_, fold);
        case Shape::Component:
            // `**/name`: the name itself, or a last component of that name.
            return equal_text(path, literal_, fold) ||
                   (path.size() > literal_.size() && path[path.size() - literal_.size() - 1] == '/' &&
                    ends_with_text(path, literal_, fold));
        case Shape::ComponentFolder: {
            // `**/name/**`: anything below a component of that name.
            if (path.size() > literal_.size() && path[literal_.size()] == '/' && starts_with_text(path, literal_, fold)) {
                return true;
            }
            // Each slash starts a new candidate component: for the name `build`, `a/build/x`
            // matches at the first slash, while `a/build` does not, because nothing follows the
            // name.
            for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
                const auto rest = path.substr(slash + 1);
                if (rest.size() > literal_.size() && rest[literal_.size()] == '/' && starts_with_text(rest, literal_, fold)) {
                    return true;
                }
            }
            return false;
        }
        case Shape::Suffix: return ends_with_text(path, literal_, fold);
    }
    return regex_.search(path);
}

bool GlobSet::matches(std::string_view path) const {
    for (const auto& glob : shaped_) {
        if (glob.matches(path)) return true;
    }
    // regex_ is unset when the set has no Pattern glob, so an empty set matches nothing.
    return regex_ && regex_->search(path);
}

Result<GlobSet> GlobSet::build(std::span<const Glob> globs) {
    GlobSet set;
    std::string body;
    for (const auto& glob : globs) {
        // The joined regex has a single case flag, so globs with different settings cannot share
        // it.
        if (glob.options().case_insensitive != globs.front().options().case_insensitive) {
            return fail(AppError::invalid("a glob set needs one case option for all its globs"));
        }
        if (glob.shape() != Glob::Shape::Pattern) {
            set.shaped_.push_back(glob);
            continue;
        }
        if (!body.empty()) body += '|';
        body += "(?:" + glob.pattern_body() + ")";
    }
    // Also the exit for an empty span, for which calling front() below would be undefined. An
    // empty glob still adds `(?:)`, so an empty body means that there was no Pattern glob.
    if (body.empty()) return set;
    auto regex = Regex::compile(anchored(body), {.case_insensitive = globs.front().options().case_insensitive});
    if (!regex) return fail(regex.error());
    set.regex_ = std::move(*regex);
    return set;
}

}  // namespace kestrune::util::glob
