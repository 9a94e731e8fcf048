/*
 * Reads a Rust use tree with a recursive-descent parser that looks one token ahead. TokenStream
 * cuts the body into tokens on demand; in UseTreeParser, tree and group call each other for nested
 * braces, while the segments on the way down collect in the shared prefix_ stack. Each path end
 * goes to emit, which joins the prefix into a leaf owning its strings and charges the bytes to the
 * budget. A false return ends the whole parse, and the leaves gathered so far are dropped.
 */
#include "context_engine/topology/use_tree.hpp"

#include <cstdint>

namespace kestrune::context_engine::topology {
namespace {

// Groups nest at most this deep; the brace that would open one more is refused before the parser
// goes a level deeper, so a crafted nest costs neither stack nor time beyond it.
constexpr std::size_t kMaxGroupDepth = 64;

enum class TokenKind { Identifier, Separator, Open, Close, Comma, Star, End, Invalid };

struct Token {
    TokenKind kind = TokenKind::End;
    std::string_view text;  // an identifier's text
};

// Used for first and later characters alike, so a digit may also open an identifier. Bytes from
// 0x80 up are accepted, which keeps multi-byte UTF-8 letters together without decoding them.
bool starts_identifier(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c >= 0x80;
}

// Tokens made one at a time, so that a parse that fails early stops reading there.
class TokenStream {
public:
    // Reads the first token at once, so peek is valid from the start. position() therefore lies
    // past the token being peeked, and the cost already includes it.
    explicit TokenStream(std::string_view text) : text_(text) { advance(); }

    const Token& peek() const { return current_; }
    void advance() { current_ = read(); }
    std::size_t position() const { return pos_; }

private:
    Token read() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') break;
            ++pos_;
        }
        if (pos_ >= text_.size()) return {TokenKind::End, {}};
        const char c = text_[pos_];
        switch (c) {
            case '*': ++pos_; return {TokenKind::Star, {}};
            case ',': ++pos_; return {TokenKind::Comma, {}};
            case '{': ++pos_; return {TokenKind::Open, {}};
            case '}': ++pos_; return {TokenKind::Close, {}};
            case ':':
                if (pos_ + 1 < text_.size() && text_[pos_ + 1] == ':') {
                    pos_ += 2;
                    return {TokenKind::Separator, {}};
                }
                // A lone ':' is left unconsumed, as is any other invalid byte, so it does not
                // count as read.
                return {TokenKind::Invalid, {}};
            default: break;
        }
        if (!starts_identifier(static_cast<unsigned char>(c))) return {TokenKind::Invalid, {}};
        const std::size_t start = pos_;
        if (c == 'r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '#') pos_ += 2;  // r#match keeps its r#
        while (pos_ < text_.size() && starts_identifier(static_cast<unsigned char>(text_[pos_]))) ++pos_;
        return {TokenKind::Identifier, text_.substr(start, pos_ - start)};
    }

    // Identifier tokens are views into this text, which must outlive the parser.
    std::string_view text_;
    std::size_t pos_ = 0;
    Token current_;
};

class UseTreeParser {
public:
    UseTreeParser(std::string_view body, std::size_t budget) : tokens_(body), budget_(budget) {}

    std::optional<std::vector<UseLeaf>> parse() {
        if (tokens_.peek().kind == TokenKind::End) return std::nullopt;
        // The tree must use up the body: in `a b` the first path is read, but the leftover "b"
        // refuses the whole. leaves_ is moved out afterwards, so a parser serves for one parse.
        if (!tree(0) || tokens_.peek().kind != TokenKind::End) return std::nullopt;
        return std::move(leaves_);
    }

    std::size_t cost() const { return tokens_.position() + written_; }
    bool gave_up() const { return gave_up_; }

private:
    bool tree(std::size_t depth) {
        // The marker is dropped from the path: `::std::io` is recorded as std::io.
        if (tokens_.peek().kind == TokenKind::Separator) tokens_.advance();  // a leading "::"
        if (tokens_.peek().kind == TokenKind::End) return false;
        // Restoring the old length lets siblings share a prefix: in `a::{b, c}` the stack is [a,
        // b] for the first leaf, shrinks to [a], then becomes [a, c].
        const std::size_t mark = prefix_.size();
        const bool ok = tree_body(depth);
        prefix_.resize(mark);
        return ok;
    }

    bool tree_body(std::size_t depth) {
        for (;;) {
            // A copy, because advance overwrites the token that peek refers to.
            const Token token = tokens_.peek();
            switch (token.kind) {
                case TokenKind::Identifier:
                    prefix_.push_back(token.text);
                    tokens_.advance();
                    if (tokens_.peek().kind == TokenKind::Separator) {
                        tokens_.advance();
                        if (tokens_.peek().kind == TokenKind::End) return false;
                        continue;
                    }
                    if (tokens_.peek().kind == TokenKind::Identifier && tokens_.peek().text == "as") {
                        tokens_.advance();
                        const Token alias = tokens_.peek();
                        if (alias.kind == TokenKind::Invalid) return false;
                        std::optional<std::string_view> binding;
                        if (alias.kind == TokenKind::Identifier) binding = alias.text;
                        if (alias.kind != TokenKind::End) tokens_.advance();
                        return emit(binding);
                    }
                    return emit(std::nullopt);
                case TokenKind::Star:
                    tokens_.advance();
                    // "_" tells emit to bind no name, so `a::b::*` becomes the path a::b without a
                    // binding.
                    return emit("_");
                case TokenKind::Open:
                    return group(depth);
                default:
                    return false;
            }
        }
    }

    bool group(std::size_t depth) {
        // The outermost brace arrives with depth 0, so 64 nested groups pass and the 65th is
        // refused.
        if (depth >= kMaxGroupDepth) return false;
        tokens_.advance();
        for (;;) {
            // Checking for the closing brace at the top of each round accepts both an empty group,
            // which adds no leaf, and a trailing comma as in `{a, b,}`.
            switch (tokens_.peek().kind) {
                case TokenKind::End: return false;
                case TokenKind::Close: tokens_.advance(); return true;
                default: break;
            }
            if (!tree(depth + 1)) return false;
            const TokenKind after = tokens_.peek().kind;
            if (after == TokenKind::Comma) {
                tokens_.advance();
            } else if (after != TokenKind::Close) {
                return false;
            }
        }
    }

    // False when the leaf would pass the budget.
    bool emit(std::optional<std::string_view> binding) {
        std::size_t count = prefix_.size();
        // A bare `*` has no path to record; it yields no leaf but is not an error.
        if (count == 0) return true;
        // A final "self" stands for the path before it: `a::b::{self}` gives a::b bound as b. A
        // "self" on its own yields no leaf.
        if (prefix_[count - 1] == "self") {
            if (count == 1) return true;
            --count;
        }
        // Two bytes for each "::" plus the segments: crate::api::users takes 2 * 2 + 5 + 3 + 5 =
        // 17.
        std::size_t length = 2 * (count - 1);
        for (std::size_t i = 0; i < count; ++i) length += prefix_[i].size();
        // Charged before the leaf is built, so one that passes the budget is never allocated. A
        // cost equal to the budget still passes, and a refused leaf stays in the reported cost.
        // gave_up_ is what tells this refusal from a malformed body.
        written_ += length;
        if (cost() > budget_) {
            gave_up_ = true;
            return false;
        }
        UseLeaf leaf;
        leaf.path.reserve(length);
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0) leaf.path += "::";
            leaf.path += prefix_[i];
        }
        // Without an alias the last segment is bound, counted after a final "self" was dropped.
        const std::string_view bound = binding ? *binding : prefix_[count - 1];
        if (bound != "_") leaf.binding = std::string(bound);
        leaves_.push_back(std::move(leaf));
        return true;
    }

    TokenStream tokens_;
    std::size_t budget_;
    std::size_t written_ = 0;
    bool gave_up_ = false;
    std::vector<std::string_view> prefix_;
    std::vector<UseLeaf> leaves_;
};

}  // namespace

UseTreeRead read_use_tree(std::string_view body, std::size_t budget) {
    UseTreeParser parser(body, budget);
    UseTreeRead read;
    // parse has to run first: cost and gave_up only report what it left behind.
    read.leaves = parser.parse();
    read.cost = parser.cost();
    read.gave_up = parser.gave_up();
    return read;
}

}  // namespace kestrune::context_engine::topology
