// Git's pathspecs, read and matched as git reads them: a path matches itself and everything under
// it as a folder; `*`, `?` and `[...]` are fnmatch wildcards that cross `/`; a leading `:` starts
// magic, in the short form (`:/` top, `:!` and `:^` exclude, an optional `:` ending them) or the
// long one (`:(top,glob,icase,literal,exclude)`, with `attr:` requirements). `top` anchors the
// pattern at the work tree's top, `glob` makes wildcards stop at `/` with `**` for any folders,
// `literal` takes every character as itself, `icase` ignores case. A path is taken when an include
// pathspec matches it and no exclude one does; with excludes alone, the whole work tree is the
// set they exclude from.
//
// Paths are '/'-separated and relative to the work tree's top. Pure; safe on any thread.
#pragma once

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

// One git command's pathspecs.
class Pathspecs {
public:
    // The words read from `prefix`, the command's folder relative to the work tree's top ("" at
    // the top). None when git would refuse them: a pattern above the top, an unknown magic, glob
    // and literal together. A pathspec with `attr:` requirements is unknown here and matches
    // nothing it could not match anyway: it is read without them.
    static std::optional<Pathspecs> read(const std::vector<std::string>& words, std::string_view prefix);

    bool matches(std::string_view path) const;

private:
    struct Item {
        std::string pattern;  // relative to the top, the prefix applied
        bool icase = false;
        bool exclude = false;
        bool folder_only = false;  // written with a trailing '/'
        std::shared_ptr<const Glob> wildcards;  // none: the pattern is matched as a literal path
    };
    static bool item_matches(const Item& item, std::string_view path);

    std::vector<Item> items_;
    bool any_include_ = false;
};

}  // namespace kestrune::util::glob
