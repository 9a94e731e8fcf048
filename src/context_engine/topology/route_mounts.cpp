#include "context_engine/topology/route_mounts.hpp"

#include <algorithm>

#include "context_engine/topology/cached_regex.hpp"
#include "context_engine/topology/route_path.hpp"
#include "util/text.hpp"
#include "util/utf8_chars.hpp"

namespace kestrune::context_engine::topology {
namespace {

// The patterns are linear per start; this allowance covers their honest work on a long text.
constexpr std::uint32_t kStepsPerByte = 16;

bool is_layout_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_ident_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool is_quote(char c) { return c == '"' || c == '\'' || c == '`'; }

std::size_t skip_layout(std::string_view code, std::size_t p) {
    while (p < code.size() && is_layout_space(code[p])) ++p;
    return p;
}

// The end of the identifier run at `p`; none when the run is empty or reaches the end of the text.
std::optional<std::size_t> ident_run_end(std::string_view code, std::size_t p) {
    std::size_t end = p;
    while (end < code.size() && is_ident_byte(code[end])) ++end;
    if (end == p || end == code.size()) return std::nullopt;
    return end;
}

// Where the text before `end` stops once trailing white space is removed.
std::size_t trim_space_before(std::string_view code, std::size_t end) {
    while (end > 0) {
        const auto c = util::text::char_before_at(code, end);
        if (!util::text::is_unicode_space(c.value)) break;
        end -= c.length;
    }
    return end;
}

// Whether the '(' at `open` takes the arguments of a `.nest` call.
bool follows_nest_call(std::string_view code, std::size_t open) {
    const std::size_t word_end = trim_space_before(code, open);
    constexpr std::string_view kNest = "nest";
    if (word_end < kNest.size() || code.substr(word_end - kNest.size(), kNest.size()) != kNest) return false;
    const std::size_t dot_end = trim_space_before(code, word_end - kNest.size());
    return dot_end > 0 && code[dot_end - 1] == '.';
}

// The offset just past a literal's closing quote, or its content end when it has none.
std::size_t after_literal(const LexedSource& lexed, const LiteralSpan& literal) {
    const std::size_t end = literal.content_end;
    return end < lexed.source.size() && is_quote(lexed.source[end]) ? end + 1 : end;
}

}  // namespace

MountIndex::MountIndex(const LexedSource& lexed) : lexed_(lexed), brackets_(lexed.code) {
    find_scopes();
    find_nest_calls();
    index_openers();
    find_bindings();
    add_alias_mounts();
    add_merge_and_nest_mounts();
    finish_mounts();
}

void MountIndex::find_scopes() {
    const util::Regex& fn = cached_regex<R"(\bfn\s+[A-Za-z_][A-Za-z0-9_]*)", kStepsPerByte>();
    const std::string_view code = lexed_.code;
    std::vector<std::size_t> starts;
    util::RegexMatches matches(fn, code);
    util::SearchStatus status;
    while ((status = matches.next()) == util::SearchStatus::Found) starts.push_back(matches.group(0)->end);
    if (status == util::SearchStatus::GaveUp) gave_up_ = true;
    // The body opener is the first '{' outside the signature's parentheses and brackets; a ';'
    // there first is a declaration without a body.
    for (const auto& found : first_brace_or_semicolon_outside_parens(code, starts)) {
        if (!found || code[*found] != '{') continue;
        scopes_.push_back({*found, brackets_.closer_of(*found)});
    }
}

void MountIndex::find_nest_calls() {
    const std::string_view code = lexed_.code;
    const auto& openers = brackets_.openers();
    for (std::size_t i = 0; i < openers.size(); ++i) {
        const std::size_t open = openers[i].at;
        if (code[open] != '(' || !follows_nest_call(code, open)) continue;
        const LiteralSpan* literal = lexed_.literal_at(skip_layout(code, open + 1));
        if (literal == nullptr) continue;
        nest_calls_.emplace(i, NestCall{lexed_.source.substr(literal->content_start, literal->content_end - literal->content_start),
                                        after_literal(lexed_, *literal)});
    }
}

// Openers come in text order, so an opener's parent is indexed before it.
void MountIndex::index_openers() {
    const auto& openers = brackets_.openers();
    std::vector<bool> is_body(openers.size(), false);
    for (const FunctionBody& body : scopes_) is_body[*brackets_.opener_index(body.opener)] = true;
    scope_around_.assign(openers.size(), std::nullopt);
    nest_around_.assign(openers.size(), std::nullopt);
    for (std::size_t i = 0; i < openers.size(); ++i) {
        const auto parent = openers[i].parent;
        scope_around_[i] = is_body[i] ? std::optional(i) : parent ? scope_around_[*parent] : std::nullopt;
        nest_around_[i] = nest_calls_.contains(i) ? std::optional(i) : parent ? nest_around_[*parent] : std::nullopt;
    }
}

FunctionScope MountIndex::innermost_scope(std::size_t p) const {
    auto around = brackets_.enclosing(p);
    const auto& openers = brackets_.openers();
    if (around && openers[*around].closer == p) around = openers[*around].parent;  // on the closer: outside
    if (!around) return std::nullopt;
    const auto body = scope_around_[*around];
    if (!body) return std::nullopt;
    return openers[*body].at;
}

// The let pattern `\blet\s+(?:mut\s+)?(NAME)\s*(?::[^=;]*)?=` read in two steps: PCRE2's limit
// counts per start, and the type run `[^=;]*` of every `let` in a stretch without '=' or ';' would
// read to the end of that stretch. The head up to ':' or '=' is searched; after ':' the match ends
// at the first '=' or ';' (a ';' first: no match at that start, and no other reading of the head
// could match there either).
void MountIndex::find_bindings() {
    const util::Regex& head = cached_regex<R"(\blet\s+(?:mut\s+)?([A-Za-z_][A-Za-z0-9_]*)\s*([:=]))", kStepsPerByte>();
    const std::string_view code = lexed_.code;
    std::size_t resume = 0;
    std::size_t stop = 0;             // the first '=' or ';' at or after `stop_from`
    std::size_t stop_from = 1;        // nothing known yet
    util::RegexMatches matches(head, code);
    util::SearchStatus status;
    while ((status = matches.next()) == util::SearchStatus::Found) {
        const auto whole = *matches.group(0);
        if (whole.begin < resume) continue;
        const auto name = *matches.group(1);
        const auto sign = *matches.group(2);
        std::size_t end = sign.end;
        if (code[sign.begin] == ':') {
            if (stop_from > sign.end || stop < sign.end) {
                stop = std::min(code.find_first_of("=;", sign.end), code.size());
                stop_from = sign.end;
            }
            if (stop == code.size() || code[stop] != '=') continue;
            end = stop + 1;
        }
        resume = end;
        if (end < code.size() && code[end] == '=') continue;  // `let a == b`
        bindings_.push_back({std::string(code.substr(name.begin, name.end - name.begin)), innermost_scope(whole.begin), end,
                             brackets_.statement_end(end)});
    }
    if (status == util::SearchStatus::GaveUp) gave_up_ = true;

    for (std::size_t i = 0; i < bindings_.size(); ++i) bindings_by_level_.emplace_back(brackets_.depth_at(bindings_[i].value_start), i);
    std::sort(bindings_by_level_.begin(), bindings_by_level_.end());
    const auto& openers = brackets_.openers();
    binding_around_.assign(openers.size(), std::nullopt);
    for (std::size_t i = 0; i < openers.size(); ++i) {
        binding_around_[i] = binding_at_level(openers[i].at, openers[i].at + 1);
        if (!binding_around_[i] && openers[i].parent) binding_around_[i] = binding_around_[*openers[i].parent];
    }
    binding_parent_.assign(bindings_.size(), std::nullopt);
    for (std::size_t i = 0; i < bindings_.size(); ++i) {
        const std::size_t start = bindings_[i].value_start;
        binding_parent_[i] = binding_at_level(start, start);
        if (!binding_parent_[i]) {
            if (const auto around = brackets_.enclosing(start)) binding_parent_[i] = binding_around_[*around];
        }
    }
}

// Values end at a stop of their own bracket level, so a binding holding `p` whose value starts at
// p's level is the last one started there after the group's opener and after the last stop of that
// level; a binding starting further out holds the bracket around `p`.
std::optional<std::size_t> MountIndex::binding_at_level(std::size_t p, std::size_t before) const {
    const std::uint32_t depth = brackets_.depth_at(std::min(p, brackets_.size()));
    const auto limit = static_cast<std::size_t>(
        std::lower_bound(bindings_.begin(), bindings_.end(), before,
                         [](const LetBinding& b, std::size_t at) { return b.value_start < at; }) -
        bindings_.begin());
    const auto it = std::lower_bound(bindings_by_level_.begin(), bindings_by_level_.end(), std::pair(depth, limit));
    if (it == bindings_by_level_.begin() || std::prev(it)->first != depth) return std::nullopt;
    const std::size_t candidate = std::prev(it)->second;
    const std::size_t start = bindings_[candidate].value_start;
    if (const auto around = brackets_.enclosing(p); around && start <= brackets_.openers()[*around].at) return std::nullopt;
    if (const auto last_stop = brackets_.last_stop_at_level(p); last_stop && start <= *last_stop) return std::nullopt;
    if (start > p || start >= bindings_[candidate].value_end) return std::nullopt;
    return candidate;
}

std::optional<std::size_t> MountIndex::innermost_binding_any(std::size_t p) const {
    if (const auto here = binding_at_level(p, p + 1)) return here;
    const auto around = brackets_.enclosing(p);
    return around ? binding_around_[*around] : std::nullopt;
}

// Bindings of `scope` lie inside its body, inside any binding of an outer scope that holds them,
// so the search outward ends once it leaves the body.
const LetBinding* MountIndex::innermost_binding(FunctionScope scope, std::size_t p) const {
    auto found = innermost_binding_any(p);
    while (found && bindings_[*found].scope != scope) {
        if (scope && bindings_[*found].value_start < *scope) return nullptr;
        found = binding_parent_[*found];
    }
    return found ? &bindings_[*found] : nullptr;
}

std::optional<std::string> MountIndex::nest_prefix_at(FunctionScope scope, std::size_t p) const {
    std::size_t lowest = 0;
    if (const LetBinding* binding = innermost_binding(scope, p)) {
        lowest = binding->value_start;
    } else if (scope) {
        lowest = *scope;
    }
    const auto& openers = brackets_.openers();
    const auto around = brackets_.enclosing(p);
    const auto innermost = around ? nest_around_[*around] : std::nullopt;
    if (!innermost || openers[*innermost].at < lowest) return std::string();
    // Only the innermost call can hold `p` in its literal: nothing but that literal lies between
    // a call's '(' and a position inside it. So the prefix depends on the innermost call, the lower
    // bound and that one test, and the routes of one nest share it however deep the nest is.
    const bool takes_innermost = p >= nest_calls_.at(*innermost).after_literal;
    const auto key = std::tuple(*innermost, lowest, takes_innermost);
    if (const auto it = nest_prefix_memo_.find(key); it != nest_prefix_memo_.end()) return it->second;
    std::vector<std::string_view> prefixes;  // innermost first
    std::size_t levels = 0;
    for (auto call = innermost; call && openers[*call].at >= lowest;
         call = openers[*call].parent ? nest_around_[*openers[*call].parent] : std::nullopt) {
        if (++levels > kNestDepthLimit) {
            nest_prefix_memo_.emplace(key, std::nullopt);
            return std::nullopt;
        }
        if (call != innermost || takes_innermost) prefixes.push_back(nest_calls_.at(*call).prefix);
    }
    std::string prefix;
    for (auto it = prefixes.rbegin(); it != prefixes.rend(); ++it) prefix = join_route_path(prefix, *it);
    nest_prefix_memo_.emplace(key, prefix);
    return prefix;
}

std::optional<RouteMount> MountIndex::mount_at(std::size_t p, std::string child, std::string_view path) const {
    const FunctionScope scope = innermost_scope(p);
    const LetBinding* binding = innermost_binding(scope, p);
    const auto nest = nest_prefix_at(scope, p);
    if (!nest) return std::nullopt;
    return RouteMount{scope, binding ? std::optional(binding->name) : std::nullopt, std::move(child),
                      join_route_path(*nest, path)};
}

// `let app = api.route(...)`: the routes of `api` become part of `app`.
void MountIndex::add_alias_mounts() {
    const std::string_view code = lexed_.code;
    for (const LetBinding& binding : bindings_) {
        const std::size_t start = skip_layout(code, binding.value_start);
        const auto end = ident_run_end(code, start);
        if (!end) continue;
        const std::size_t next = skip_layout(code, *end);
        if (next < code.size() && code[next] == '.') {
            mounts_.push_back({binding.scope, binding.name, std::string(code.substr(start, *end - start)), ""});
        }
    }
}

void MountIndex::add_merge_and_nest_mounts() {
    const std::string_view code = lexed_.code;
    const util::Regex& merge = cached_regex<R"(\.\s*merge\s*\(\s*([A-Za-z_][A-Za-z0-9_]*)\s*\))", kStepsPerByte>();
    {
        util::RegexMatches matches(merge, code);
        util::SearchStatus status;
        while ((status = matches.next()) == util::SearchStatus::Found) {
            const auto child = *matches.group(1);
            if (auto mount = mount_at(matches.group(0)->begin, std::string(code.substr(child.begin, child.end - child.begin)), "")) {
                mounts_.push_back(std::move(*mount));
            }
        }
        if (status == util::SearchStatus::GaveUp) gave_up_ = true;
    }

    const util::Regex& nest = cached_regex<R"(\.\s*nest\s*\(\s*")", kStepsPerByte>();
    util::RegexMatches matches(nest, code);
    util::SearchStatus status;
    while ((status = matches.next()) == util::SearchStatus::Found) {
        const auto whole = *matches.group(0);
        const LiteralSpan* literal = lexed_.literal_at(whole.end - 1);
        if (literal == nullptr) continue;
        std::size_t p = after_literal(lexed_, *literal);
        if (p >= code.size()) continue;
        p = skip_layout(code, p);
        if (p >= code.size() || code[p] != ',') continue;
        const std::size_t child_start = skip_layout(code, p + 1);
        const auto child_end = ident_run_end(code, child_start);
        if (!child_end) continue;
        p = skip_layout(code, *child_end);
        if (p >= code.size() || code[p] != ')') continue;
        const std::string_view prefix =
            lexed_.source.substr(literal->content_start, literal->content_end - literal->content_start);
        if (auto mount = mount_at(whole.begin, std::string(code.substr(child_start, *child_end - child_start)), prefix)) {
            mounts_.push_back(std::move(*mount));
        }
    }
    if (status == util::SearchStatus::GaveUp) gave_up_ = true;
}

void MountIndex::finish_mounts() {
    std::erase_if(mounts_, [](const RouteMount& m) { return m.parent == m.child; });
    std::sort(mounts_.begin(), mounts_.end());
    mounts_.erase(std::unique(mounts_.begin(), mounts_.end()), mounts_.end());
    for (std::size_t i = 0; i < mounts_.size(); ++i) mounts_by_child_[{mounts_[i].scope, mounts_[i].child}].push_back(i);
}

const std::vector<std::size_t>& MountIndex::mounts_of_child(FunctionScope scope, std::string_view child) const {
    static const std::vector<std::size_t> kNone;
    const auto it = mounts_by_child_.find({scope, std::string(child)});
    return it == mounts_by_child_.end() ? kNone : it->second;
}

}  // namespace kestrune::context_engine::topology
