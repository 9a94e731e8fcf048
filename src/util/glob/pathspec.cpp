/*
 * Turns pathspec words into items that a path can be tested against, and rewrites words so they
 * keep their meaning elsewhere. Each word first goes through read_magic, which splits it into
 * flags and a pattern. Pathspecs::read then joins the pattern to the prefix, parses the attribute
 * requirements and compiles a Glob where there are wildcards; matches runs a path over the
 * resulting items. The two rewriting functions use the same split but emit text through
 * long_magic, which read_magic can parse again.
 */
#include "util/glob/pathspec.hpp"

#include <algorithm>

#include "util/glob/glob.hpp"
#include "util/text.hpp"

namespace kestrune::util::glob {

namespace {

constexpr std::string_view kWildcards = "*?[";

// What read_magic found in one word. `attr` and `pattern` are views into that word, so a Magic
// must not outlive it.
struct Magic {
    bool top = false;
    bool glob = false;
    bool icase = false;
    bool literal = false;
    bool exclude = false;
    bool known = true;  // every magic named is one git has
    std::optional<std::string_view> attr;  // the requirements after `attr:`
    bool second_attr = false;
    std::string_view pattern;
};

// The magic before the pattern, short or long form; a word without a leading ':' has none.
Magic read_magic(std::string_view word) {
    Magic magic;
    magic.pattern = word;
    if (!word.starts_with(':')) return magic;
    std::string_view rest = word.substr(1);
    if (rest.starts_with('(')) {
        const auto close = rest.find(')');
        if (close == std::string_view::npos) {
            // An unclosed `(` counts as unknown magic: read refuses the whole list, and the
            // rewriting functions hand the word back untouched.
            magic.known = false;
            return magic;
        }
        std::string_view words = rest.substr(1, close - 1);
        magic.pattern = rest.substr(close + 1);
        while (!words.empty()) {
            const auto comma = words.find(',');
            const std::string_view name = words.substr(0, comma);
            words = comma == std::string_view::npos ? std::string_view() : words.substr(comma + 1);
            if (name == "top") magic.top = true;
            else if (name == "glob") magic.glob = true;
            else if (name == "icase") magic.icase = true;
            else if (name == "literal") magic.literal = true;
            else if (name == "exclude") magic.exclude = true;
            else if (name.starts_with("attr:")) {
                // The later `attr:` replaces the earlier one, so the flag is what lets read refuse
                // the word.
                magic.second_attr = magic.second_attr || magic.attr.has_value();
                magic.attr = name.substr(5);
            } else if (name.starts_with("prefix:")) continue;
            else if (!name.empty()) magic.known = false;
        }
        return magic;
    }
    // The short form: signature symbols up to an optional ':' or the pattern's first other character.
    std::size_t k = 0;
    // `:!/docs` gives exclude and top with the pattern `docs`; the first character that is no
    // symbol starts the pattern.
    for (; k < rest.size(); ++k) {
        const char c = rest[k];
        if (c == '/') magic.top = true;
        else if (c == '!' || c == '^') magic.exclude = true;
        else break;
    }
    // The closing ':' lets a pattern begin with a symbol: `:/:!x` is top with the pattern `!x`.
    if (k < rest.size() && rest[k] == ':') ++k;
    magic.pattern = rest.substr(k);
    return magic;
}

// The requirements of `attr:` as git reads them: space-separated, each `NAME` (set), `-NAME`
// (unset), `!NAME` (unspecified) or `NAME=VALUE`, a backslash taking the next character as it is;
// none for an empty list or a requirement without a name.
template <typename Requirement>
std::optional<std::vector<Requirement>> requirements_of(std::string_view text) {
    // The type is a template parameter because Pathspecs::Requirement is private and cannot be
    // named in this free function; Pathspecs::read, a member, supplies it.
    std::vector<Requirement> out;
    std::size_t k = 0;
    while (k < text.size()) {
        while (k < text.size() && text[k] == ' ') ++k;
        // Trailing spaces end here, so they do not produce a requirement without a name.
        if (k == text.size()) break;
        std::string word;
        for (; k < text.size() && text[k] != ' '; ++k) {
            if (text[k] == '\\' && k + 1 < text.size()) ++k;
            word += text[k];
        }
        Requirement requirement;
        if (word.starts_with('-') || word.starts_with('!')) {
            requirement.wanted.state = word[0] == '-' ? Attribute::State::Unset : Attribute::State::Unspecified;
            requirement.name = word.substr(1);
        } else if (const auto equals = word.find('='); equals != std::string::npos) {
            // The cut is at the first '=', so `a=b=c` has the value `b=c` and `a=` asks for an
            // empty value.
            requirement.wanted.state = Attribute::State::Value;
            requirement.name = word.substr(0, equals);
            requirement.wanted.value = word.substr(equals + 1);
        } else {
            requirement.wanted.state = Attribute::State::Set;
            requirement.name = word;
        }
        // Reached by a bare `-` or `!` and by `=value`.
        if (requirement.name.empty()) return std::nullopt;
        out.push_back(std::move(requirement));
    }
    if (out.empty()) return std::nullopt;
    return out;
}

bool has_wildcard(std::string_view text) { return text.find_first_of(kWildcards) != std::string_view::npos; }

// `prefix/pattern` with "." and ".." taken out as git does; none above the top.
std::optional<std::string> joined_normalised(std::string_view prefix, std::string_view pattern) {
    // A stack of components, prefix first, so a ".." in the pattern can climb out of the prefix:
    // `a/b` with `../c` gives `a/c`, while `../../../c` finds the stack empty and fails.
    std::vector<std::string_view> parts;
    bool trailing_slash = false;
    for (std::string_view text : {prefix, pattern}) {
        while (!text.empty()) {
            const auto slash = text.find('/');
            const std::string_view part = text.substr(0, slash);
            text = slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);
            if (part.empty() || part == ".") continue;
            if (part == "..") {
                if (parts.empty()) return std::nullopt;
                parts.pop_back();
                continue;
            }
            parts.push_back(part);
        }
    }
    // Only the pattern's own slash counts, and with no components left it is dropped, so the
    // result is never a lone "/".
    trailing_slash = pattern.ends_with('/') && !parts.empty();
    std::string joined;
    for (const std::string_view part : parts) {
        if (!joined.empty()) joined += '/';
        joined += part;
    }
    if (trailing_slash) joined += '/';
    return joined;
}

bool same_text(std::string_view a, std::string_view b, bool icase) {
    if (!icase) return a == b;
    return a.size() == b.size() && util::text::to_lower_ascii(a) == util::text::to_lower_ascii(b);
}

// The pattern as the glob dialect reads git's fnmatch: git has no `{a,b}` alternatives.
std::string glob_text(std::string_view pattern) {
    // `a{b}*` becomes `a\{b\}*`. This needs GlobOptions::backslash_escape, which read leaves at
    // its default of true.
    std::string text;
    for (const char c : pattern) {
        if (c == '{' || c == '}') text += '\\';
        text += c;
    }
    return text;
}

}  // namespace

bool is_pathspec_pattern(std::string_view word) { return word.starts_with(':') || has_wildcard(word); }

namespace {

// The magic in the long form, without its pattern: ":(top,glob)".
std::string long_magic(const Magic& magic) {
    // With no magic the result is ":()", which read_magic reads back as no flags, so whatever
    // follows is pattern even if it starts with ':'.
    std::string names;
    for (const auto& [on, name] : {std::pair{magic.top, "top"}, std::pair{magic.glob, "glob"}, std::pair{magic.icase, "icase"},
                                   std::pair{magic.literal, "literal"}, std::pair{magic.exclude, "exclude"}}) {
        if (!on) continue;
        if (!names.empty()) names += ',';
        names += name;
    }
    if (magic.attr) {
        if (!names.empty()) names += ',';
        names += "attr:" + std::string(*magic.attr);
    }
    return ":(" + names + ")";
}

}  // namespace

std::string pathspec_seen_from(std::string_view word, std::string_view from) {
    const bool here = from.empty() || from == ".";
    if (here) return std::string(word);
    const Magic magic = read_magic(word);
    // A `top` pattern does not depend on the folder, and a word with unknown magic is passed on
    // unchanged for read to refuse.
    if (magic.top || !magic.known) return std::string(word);
    // From `sub`, `:!build` becomes `:(exclude)sub/build` and a plain `a` becomes `:()sub/a`.
    std::string seen = long_magic(magic) + std::string(from);
    if (!seen.ends_with('/')) seen += '/';
    seen += magic.pattern;
    return seen;
}

std::string pathspec_with_global_magic(std::string_view word, GlobalPathspecMagic global) {
    Magic magic = read_magic(word);
    if (!magic.known) return std::string(word);
    // Each flag is set only where the global magic adds something, so a word that gains nothing
    // keeps its spelling. The tests look at the word's own magic alone: with glob and literal both
    // global, a word with neither receives both, which read refuses.
    const bool icase = global.icase && !magic.icase;
    const bool glob = global.glob && !magic.glob && !magic.literal;
    const bool literal = global.literal && !magic.literal && !magic.glob;
    if (!icase && !glob && !literal) return std::string(word);
    magic.icase = magic.icase || icase;
    magic.glob = magic.glob || glob;
    magic.literal = magic.literal || literal;
    // With global glob, `*.c` becomes `:(glob)*.c`.
    return long_magic(magic) + std::string(magic.pattern);
}

// One refused word refuses the whole list; no partial set is returned.
std::optional<Pathspecs> Pathspecs::read(const std::vector<std::string>& words, std::string_view prefix) {
    Pathspecs specs;
    for (const std::string& word : words) {
        const Magic magic = read_magic(word);
        if (!magic.known || (magic.glob && magic.literal) || magic.second_attr) return std::nullopt;
        // A lone ':' is no pathspec at all.
        if (word == ":") continue;
        auto pattern = joined_normalised(magic.top ? std::string_view() : prefix, magic.pattern);
        if (!pattern) return std::nullopt;
        // Aggregate initialisation: the values must stay in the order of Item's fields.
        Item item{std::move(*pattern), magic.icase, magic.exclude, false, nullptr, {}};
        if (magic.attr) {
            auto requirements = requirements_of<Requirement>(*magic.attr);
            if (!requirements) return std::nullopt;
            item.requirements = std::move(*requirements);
        }
        // The slash becomes a flag, since item_matches compares the bare name and then looks for
        // '/' in the path itself.
        item.folder_only = item.pattern.ends_with('/');
        if (item.folder_only) item.pattern.pop_back();
        if (!magic.literal && has_wildcard(item.pattern)) {
            GlobOptions options;
            options.case_insensitive = magic.icase;
            // Without `glob`, `*.c` also takes `src/a.c`; with it, only an `a.c` at the top.
            options.literal_separator = magic.glob;
            options.allow_unclosed_class = true;
            auto compiled = Glob::compile(glob_text(item.pattern), options);
            // A pattern the glob dialect cannot read still names itself.
            if (compiled) item.wildcards = std::make_shared<const Glob>(std::move(*compiled));
        }
        specs.items_.push_back(std::move(item));
        // Remembered here because matches treats a list of excludes alone differently.
        specs.any_include_ = specs.any_include_ || !magic.exclude;
    }
    return specs;
}

// The pattern is tried as a literal name first, then as a glob. An empty pattern, as from `.` at
// the top, takes every path. `src` takes `src` and `src/a.c` but not `srcs`, where the next
// character is no '/'; written `src/`, it no longer takes `src` itself.
bool Pathspecs::item_matches(const Item& item, std::string_view path, const AttributeLookup& attributes) {
    const std::string_view pattern = item.pattern;
    // Itself, or everything under it as a folder.
    const bool named = pattern.empty() ||
                       (path.size() >= pattern.size() && same_text(path.substr(0, pattern.size()), pattern, item.icase) &&
                        (path.size() == pattern.size() ? !item.folder_only : path[pattern.size()] == '/')) ||
                       (item.wildcards && item.wildcards->matches(path));
    // Attributes are looked up only for paths the pattern has already taken.
    if (!named || !attributes) return named;
    // An item without requirements passes, as all_of is true for an empty range.
    return std::all_of(item.requirements.begin(), item.requirements.end(), [&](const Requirement& requirement) {
        const Attribute found = attributes(path, requirement.name);
        // The value is compared only for the Value state; for the others the state says
        // everything.
        return found.state == requirement.wanted.state &&
               (found.state != Attribute::State::Value || found.value == requirement.wanted.value);
    });
}

bool Pathspecs::matches(std::string_view path, const AttributeLookup& attributes) const {
    // A list with no items, such as one holding just ":", matches nothing.
    if (path.empty() || items_.empty()) return false;
    const auto matching = [&](bool exclude) {
        return std::any_of(items_.begin(), items_.end(), [&](const Item& item) {
            return item.exclude == exclude && item_matches(item, path, attributes);
        });
    };
    // With `src` and `:!src/gen`, `src/a.c` passes both tests and `src/gen/b.c` fails the second.
    // With `:!docs` alone the include test is skipped, so everything outside `docs` matches.
    if (any_include_ && !matching(false)) return false;
    return !matching(true);
}

}  // namespace kestrune::util::glob
