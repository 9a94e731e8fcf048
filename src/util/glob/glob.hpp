// Shell-style globs over `/`-separated path texts, compiled to one anchored PCRE2 pattern each.
//
// The dialect: `?` one character, `*` any run of characters, `[...]`/`[!...]`/`[^...]` classes
// with ranges (no escapes inside), `{a,b}` alternatives (nested only when asked for), `\` escaping
// the next character (or, when asked for, standing for `/`). `**` is recursive only as a whole path component: a leading `**/` matches at any
// depth (the top level included), a trailing `/**` matches everything below a folder (not the
// folder), an inner `/**/` matches zero or more folders and `**` alone matches everything; a `**`
// elsewhere is two `*`. With `literal_separator` off (the default) `*` and `?` cross `/` too.
//
// A compiled `Glob` or `GlobSet` is immutable and may be matched from any number of threads. A
// text that is not UTF-8 never matches. Nothing here logs.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "util/regex.hpp"

namespace kestrune::util::glob {

struct GlobOptions {
    bool case_insensitive = false;
    // When set, `*`, `?` and classes never match `/`.
    bool literal_separator = false;
    bool backslash_escape = true;
    // When set, `\` is a path separator, read exactly as `/` (`backslash_escape` then has no effect).
    bool backslash_is_separator = false;
    // When set, `{a,{b,c}}` nests; otherwise a `{` inside a group is an error.
    bool nested_alternates = false;
    // When set, a `[` without its `]` is the character `[` itself instead of an error.
    bool allow_unclosed_class = false;
};

class Glob {
public:
    // Invalid "error parsing glob '<glob>': <why>" when the glob is malformed.
    static Result<Glob> compile(std::string_view glob, GlobOptions options = {});

    bool matches(std::string_view path) const;
    const std::string& glob() const { return glob_; }
    // The anchored pattern body without its anchors, for combining several globs into one search.
    const std::string& pattern_body() const { return body_; }
    const GlobOptions& options() const { return options_; }

    // The common shapes that need no regular expression: a literal path, `**/name`,
    // `**/name/**` and `**/*suffix` (with a case-sensitive or an ASCII literal).
    enum class Shape { Pattern, Exact, Component, ComponentFolder, Suffix };
    Shape shape() const { return shape_; }

private:
    Glob(std::string glob, std::string body, GlobOptions options, Regex regex, Shape shape, std::string literal)
        : glob_(std::move(glob)), body_(std::move(body)), options_(options), regex_(std::move(regex)), shape_(shape),
          literal_(std::move(literal)) {}

    std::string glob_;
    std::string body_;
    GlobOptions options_;
    Regex regex_;
    Shape shape_ = Shape::Pattern;
    std::string literal_;
};

// Several globs searched in one pass: true when any of them matches. The globs must share their
// case option (it applies to the whole set); an empty set matches nothing.
class GlobSet {
public:
    static Result<GlobSet> build(std::span<const Glob> globs);
    GlobSet() = default;

    bool matches(std::string_view path) const;
    bool empty() const { return !regex_ && shaped_.empty(); }

private:
    // Globs of a simple shape are tested directly; the others share one combined search.
    std::vector<Glob> shaped_;
    std::optional<Regex> regex_;
};

}  // namespace kestrune::util::glob
