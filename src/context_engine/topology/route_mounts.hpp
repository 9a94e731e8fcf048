// Router structure of one Rust file for the route reader: the function bodies, the `let`
// bindings, and the mounts that put one router variable's routes into another (`.nest("/p", v)`,
// `.merge(v)`, `let app = v.route(...)`), with the prefix the enclosing `.nest("/p", ...)` calls add
// at any position. Everything stays inside one function body: calls into other functions are not
// followed.
//
// All lookups are answered from the file's bracket structure (brackets.hpp), without rescanning
// the text, so a file of thousands of routes or deeply nested brackets costs no more than its
// length; nothing here recurses.
#pragma once

#include <compare>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "context_engine/topology/brackets.hpp"
#include "context_engine/topology/lexers.hpp"

namespace kestrune::context_engine::topology {

// A function body, named by the offset of its '{'; none is the scope outside every function.
using FunctionScope = std::optional<std::size_t>;

struct FunctionBody {
    std::size_t opener = 0;
    std::size_t closer = 0;  // its matching closer, or the text length
};

struct LetBinding {
    std::string name;
    FunctionScope scope;
    std::size_t value_start = 0;  // the value is [value_start, value_end)
    std::size_t value_end = 0;
};

// The routes of `child` appear under `prefix` in `parent` (none: in whatever the enclosing
// expression is, such as a function's tail router).
struct RouteMount {
    FunctionScope scope;
    std::optional<std::string> parent;
    std::string child;
    std::string prefix;

    auto operator<=>(const RouteMount&) const = default;
};

// Borrows the LexedSource it was built from, which must outlive it. One thread at a time.
// Nest calls wrapped around one position that are followed, as deep as the mount search goes. Each
// level lengthens the path of every route inside, so a crafted file of thousands of nested nests
// would otherwise store the square of its size in route names.
inline constexpr std::size_t kNestDepthLimit = 64;

class MountIndex {
public:
    explicit MountIndex(const LexedSource& lexed);

    const std::vector<FunctionBody>& scopes() const { return scopes_; }
    const std::vector<LetBinding>& bindings() const { return bindings_; }
    // Sorted (scope, parent with none first, child, prefix), without repeats.
    const std::vector<RouteMount>& mounts() const { return mounts_; }
    // Positions in `mounts()` of the mounts with this scope and child, in list order.
    const std::vector<std::size_t>& mounts_of_child(FunctionScope scope, std::string_view child) const;

    // The smallest function body holding `p` strictly inside its braces.
    FunctionScope innermost_scope(std::size_t p) const;
    // The smallest binding of `scope` whose value holds `p`.
    const LetBinding* innermost_binding(FunctionScope scope, std::size_t p) const;
    // The prefix that the `.nest("...", ...)` calls around `p` add, within the binding or body
    // holding `p`; a position inside a nest's own prefix literal does not take that literal. None
    // when more than `kNestDepthLimit` calls wrap `p`.
    std::optional<std::string> nest_prefix_at(FunctionScope scope, std::size_t p) const;
    // The mount written at `p` of `child` with `path` after the prefix nested around it; none past
    // the nest depth limit.
    std::optional<RouteMount> mount_at(std::size_t p, std::string child, std::string_view path) const;
    // The file's bracket structure, for the route reader's argument scans.
    const BracketTree& brackets() const { return brackets_; }
    // Whether a pattern search gave up while the index was built (what it found so far is kept).
    bool gave_up() const { return gave_up_; }

private:
    friend std::vector<std::string> mount_prefixes_of(const MountIndex& index, FunctionScope scope, std::string_view name);

    struct NestCall {
        std::string_view prefix;   // the literal's content
        std::size_t after_literal;  // positions before this do not take the prefix
    };

    void find_scopes();
    void find_bindings();
    void find_nest_calls();
    void index_openers();
    void add_alias_mounts();
    void add_merge_and_nest_mounts();
    void finish_mounts();
    // The innermost binding of any scope holding `p`, searched at p's own bracket level only,
    // among bindings whose value starts before `before`.
    std::optional<std::size_t> binding_at_level(std::size_t p, std::size_t before) const;
    std::optional<std::size_t> innermost_binding_any(std::size_t p) const;

    const LexedSource& lexed_;
    bool gave_up_ = false;
    BracketTree brackets_;
    std::vector<FunctionBody> scopes_;
    std::vector<LetBinding> bindings_;
    std::vector<std::optional<std::size_t>> binding_parent_;  // the next binding out, by index
    std::vector<std::pair<std::uint32_t, std::size_t>> bindings_by_level_;  // (depth, binding index)
    // Per opener (BracketTree index): the innermost function body opener and nest call at or
    // around it (opener indexes), and the innermost binding whose value holds it.
    std::vector<std::optional<std::size_t>> scope_around_;
    std::vector<std::optional<std::size_t>> nest_around_;
    std::vector<std::optional<std::size_t>> binding_around_;
    std::map<std::size_t, NestCall> nest_calls_;  // by opener index
    std::vector<RouteMount> mounts_;
    std::map<std::pair<FunctionScope, std::string>, std::vector<std::size_t>> mounts_by_child_;
    mutable std::map<std::pair<FunctionScope, std::string>, std::vector<std::string>> prefix_memo_;
    // (innermost nest call, lower bound, whether its literal is taken) -> the nest prefix.
    mutable std::map<std::tuple<std::size_t, std::size_t, bool>, std::optional<std::string>> nest_prefix_memo_;
};

}  // namespace kestrune::context_engine::topology
