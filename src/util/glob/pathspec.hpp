// Git's pathspecs, read and matched as git reads them: a path matches itself and everything under
// it as a folder; `*`, `?` and `[...]` are fnmatch wildcards that cross `/`; a leading `:` starts
// magic, in the short form (`:/` top, `:!` and `:^` exclude, an optional `:` ending them) or the
// long one (`:(top,glob,icase,literal,exclude)`, and `attr:` requirements). `top` anchors the
// pattern at the work tree's top, `glob` makes wildcards stop at `/` with `**` for any folders,
// `literal` takes every character as itself, `icase` ignores case. A path is taken when an include
// pathspec matches it and no exclude one does; with excludes alone, the whole work tree is the
// set they exclude from. `attr:` takes a path only where its attributes (as the caller reads them
// for git) meet every requirement: `NAME` set, `-NAME` unset, `!NAME` unspecified, `NAME=VALUE`.
//
// Paths are '/'-separated and relative to the work tree's top. Pure; safe on any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::util::glob {

class Glob;

// Whether git reads the word as more than the plain path it spells: it starts with magic or holds
// a wildcard.
bool is_pathspec_pattern(std::string_view word);

// The pathspec `word` written in folder `from` (relative to where `from` itself is read from, as
// written, "" or "." for there), spelled so that it means the same read there: a `top` pathspec
// as it is, any other with the folder put before its pattern, in the long form. `word` when it
// is no pattern and `from` is empty.
std::string pathspec_seen_from(std::string_view word, std::string_view from);

// The magic git's own pathspec options give every pathspec: `--glob-pathspecs` (glob),
// `--noglob-pathspecs` (literal), `--icase-pathspecs` (icase).
struct GlobalPathspecMagic {
    bool glob = false;
    bool literal = false;
    bool icase = false;
};

// `word` with that magic merged into its own, in the long form: icase on every pathspec, glob on
// each without `literal` of its own, literal on each without `glob`. `word` when it adds nothing.
std::string pathspec_with_global_magic(std::string_view word, GlobalPathspecMagic global);

// A file's attribute as git reads it (`git check-attr`).
struct Attribute {
    enum class State { Unspecified, Set, Unset, Value };
    State state = State::Unspecified;
    std::string value;  // for Value
};
// The attribute `name` of the file `path` (relative to the work tree's top).
using AttributeLookup = std::function<Attribute(std::string_view path, std::string_view name)>;

// One git command's pathspecs.
class Pathspecs {
public:
    // The words read from `prefix`, the command's folder relative to the work tree's top ("" at
    // the top). None when git would refuse them: a pattern above the top, an unknown magic, glob
    // and literal together, an empty or second `attr:`.
    static std::optional<Pathspecs> read(const std::vector<std::string>& words, std::string_view prefix);

    // `attributes` answers for `attr:` requirements; without it they are unknown and a pathspec
    // holding them matches what its pattern matches.
    bool matches(std::string_view path, const AttributeLookup& attributes = {}) const;

private:
    struct Requirement {
        std::string name;
        Attribute wanted;
    };
    struct Item {
        std::string pattern;  // relative to the top, the prefix applied
        bool icase = false;
        bool exclude = false;
        bool folder_only = false;  // written with a trailing '/'
        std::shared_ptr<const Glob> wildcards;  // none: the pattern is matched as a literal path
        std::vector<Requirement> requirements;  // `attr:`, all of them
    };
    static bool item_matches(const Item& item, std::string_view path, const AttributeLookup& attributes);

    std::vector<Item> items_;
    bool any_include_ = false;
};

}  // namespace kestrune::util::glob
