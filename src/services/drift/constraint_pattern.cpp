#include "services/drift/constraint_pattern.hpp"

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace kestrune::services::drift {

namespace {

struct Refusal {
    std::string_view what;
    std::size_t offset;
};

constexpr std::string_view kBackReference = "back-references are not supported";
constexpr std::string_view kLookAround = "look-around assertions are not supported";
constexpr std::string_view kAtomic = "atomic groups are not supported";
constexpr std::string_view kPossessiveGroup = "possessive repeats of groups are not supported";
constexpr std::string_view kCall = "recursion and subroutine calls are not supported";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The `(*name:` spellings of look-around (PCRE2 10.34 and later).
bool is_look_around_verb(std::string_view rest) {
    constexpr std::array<std::string_view, 12> names = {
        "pla:", "plb:", "nla:", "nlb:", "napla:", "naplb:", "positive_lookahead:", "positive_lookbehind:",
        "negative_lookahead:", "negative_lookbehind:", "non_atomic_positive_lookahead:",
        "non_atomic_positive_lookbehind:"};
    for (const auto name : names) {
        if (rest.starts_with(name)) return true;
    }
    return false;
}

// What follows a backslash outside a class: a back-reference or not. `\1`…`\9` always refer to a
// group outside a class; `\g` refers to one unless it calls it (`\g<…>`, `\g'…'`); `\k` always does.
bool is_back_reference_escape(std::string_view rest) {
    if (rest.empty()) return false;
    if (is_digit(rest[0])) return rest[0] != '0';
    if (rest[0] == 'k') return true;
    if (rest[0] == 'g') return rest.size() > 1 && rest[1] != '<' && rest[1] != '\'';
    return false;
}

// Skips a character class starting at `[`; returns the offset just after its closing `]` (or the
// end: PCRE2 refuses an unclosed class itself).
std::size_t skip_class(std::string_view p, std::size_t i) {
    ++i;  // the `[`
    if (i < p.size() && p[i] == '^') ++i;
    if (i < p.size() && p[i] == ']') ++i;  // a leading `]` is a member
    while (i < p.size()) {
        if (p[i] == '\\') {
            i += 2;
        } else if (p.substr(i).starts_with("[:")) {
            const auto end = p.find(":]", i + 2);
            i = end == std::string_view::npos ? i + 1 : end + 2;
        } else if (p[i] == ']') {
            return i + 1;
        } else {
            ++i;
        }
    }
    return p.size();
}

// Atomic groups (also the atomic script runs), in their `(*…:` spellings.
bool is_atomic_verb(std::string_view rest) {
    constexpr std::array<std::string_view, 4> names = {"atomic:", "asr:", "atomic_script_run:", "sr:"};
    for (const auto name : names) {
        if (rest.starts_with(name)) return true;
    }
    return false;
}

// After `(?`: a recursion or subroutine call (`(?R)`, `(?1)`, `(?+1)`, `(?-1)`, `(?&n)`, `(?P>n)`).
bool is_call_group(std::string_view rest) {
    if (rest.starts_with("R") || rest.starts_with("&") || rest.starts_with("P>")) return true;
    if (!rest.empty() && is_digit(rest[0])) return true;
    return rest.size() > 1 && (rest[0] == '+' || rest[0] == '-') && is_digit(rest[1]);
}

// After `(?`: an option setting such as `i)`, `x-i:` or `^x)`. Returns where its letters end (at the
// `)` or `:`) and whether extended mode is on after it, starting from `extended`.
std::optional<std::pair<std::size_t, bool>> option_setting(std::string_view rest, bool extended) {
    bool on = true;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const char c = rest[i];
        if (c == ')' || c == ':') return std::pair{i, extended};
        if (c == '^') {
            extended = false;
        } else if (c == '-') {
            on = false;
        } else if (c == 'x') {
            extended = on;
        } else if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Skips white space and `#` comments, which extended mode ignores between items.
std::size_t skip_extended_space(std::string_view p, std::size_t i) {
    while (i < p.size()) {
        if (p[i] == ' ' || p[i] == '\t' || p[i] == '\n' || p[i] == '\r' || p[i] == '\f' || p[i] == '\v') {
            ++i;
        } else if (p[i] == '#') {
            const auto end = p.find('\n', i);
            i = end == std::string_view::npos ? p.size() : end + 1;
        } else {
            break;
        }
    }
    return i;
}

// Where a quantifier starting at `i` ends, or `i` when there is none there.
std::size_t skip_quantifier(std::string_view p, std::size_t i) {
    if (i >= p.size()) return i;
    if (p[i] == '*' || p[i] == '+' || p[i] == '?') return i + 1;
    if (p[i] != '{') return i;
    std::size_t j = i + 1;
    bool digits = false;
    while (j < p.size() && (is_digit(p[j]) || p[j] == ',' || p[j] == ' ')) {
        digits = digits || is_digit(p[j]);
        ++j;
    }
    return digits && j < p.size() && p[j] == '}' ? j + 1 : i;
}

// The first refused construct, if any. Quoted text (`\Q…\E`), classes, `(?#…)` comments and, in
// extended mode, `#` comments are passed over, so a `(?=` or `\1` inside them is plain text as
// PCRE2 reads it. Extended mode is followed through option settings and the groups they end with.
//
// Besides what a linear-time search cannot honour, this refuses what makes the linear matcher run
// a separate search from every position, unseen by its meters and quadratic in the line: atomic
// groups, possessive repeats of groups, recursion and subroutine calls.
std::optional<Refusal> refused_construct(std::string_view p) {
    std::vector<bool> enclosing;  // extended mode outside each open group
    bool extended = false;
    std::size_t i = 0;
    while (i < p.size()) {
        const char c = p[i];
        if (c == '\\') {
            const auto rest = p.substr(i + 1);
            if (rest.starts_with("Q")) {
                const auto end = p.find("\\E", i + 2);
                i = end == std::string_view::npos ? p.size() : end + 2;
                continue;
            }
            if (is_back_reference_escape(rest)) return Refusal{kBackReference, i};
            if (rest.starts_with("g<") || rest.starts_with("g'")) return Refusal{kCall, i};
            // `\cX` takes the next character whatever it is.
            i += rest.starts_with("c") ? 3 : 2;
        } else if (c == '[') {
            i = skip_class(p, i);
        } else if (c == '#' && extended) {
            i = skip_extended_space(p, i);
        } else if (c == '(') {
            const auto rest = p.substr(i + 1);
            if (rest.starts_with("?=") || rest.starts_with("?!") || rest.starts_with("?<=") || rest.starts_with("?<!") ||
                rest.starts_with("?*") || rest.starts_with("?<*")) {
                return Refusal{kLookAround, i};
            }
            if (rest.starts_with("*") && is_look_around_verb(rest.substr(1))) return Refusal{kLookAround, i};
            if (rest.starts_with("?P=")) return Refusal{kBackReference, i};
            if (rest.starts_with("?>") || (rest.starts_with("*") && is_atomic_verb(rest.substr(1)))) {
                return Refusal{kAtomic, i};
            }
            if (rest.starts_with("?") && is_call_group(rest.substr(1))) return Refusal{kCall, i};
            if (rest.starts_with("?#")) {
                const auto end = p.find(')', i);
                i = end == std::string_view::npos ? p.size() : end + 1;
                continue;
            }
            if (rest.starts_with("?")) {
                if (const auto setting = option_setting(rest.substr(1), extended)) {
                    const auto end = i + 2 + setting->first;
                    if (p[end] == ')') {  // for the rest of the enclosing group
                        extended = setting->second;
                    } else {  // for this group only
                        enclosing.push_back(extended);
                        extended = setting->second;
                    }
                    i = end + 1;
                    continue;
                }
            }
            enclosing.push_back(extended);
            ++i;
        } else if (c == ')') {
            // White space before the quantifier is skipped when extended mode was on inside the
            // group or is on after it, which can only refuse more.
            const bool spaced = extended || (!enclosing.empty() && enclosing.back());
            if (!enclosing.empty()) {
                extended = enclosing.back();
                enclosing.pop_back();
            }
            auto at = spaced ? skip_extended_space(p, i + 1) : i + 1;
            const auto quantifier_end = skip_quantifier(p, at);
            if (quantifier_end != at) {
                at = spaced ? skip_extended_space(p, quantifier_end) : quantifier_end;
                if (at < p.size() && p[at] == '+') return Refusal{kPossessiveGroup, i};
            }
            ++i;
        } else {
            ++i;
        }
    }
    return std::nullopt;
}

bool is_ascii_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::size_t utf8_length(unsigned char lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

// True when an inline option group turns on extended mode, where white space and `#` comments
// between an item and its quantifier would make the items below harder to tell apart.
bool sets_extended_mode(std::string_view p) {
    for (auto at = p.find("(?"); at != std::string_view::npos; at = p.find("(?", at + 2)) {
        for (std::size_t i = at + 2; i < p.size() && (is_ascii_alnum(p[i]) || p[i] == '-' || p[i] == '^'); ++i) {
            if (p[i] == 'x') return true;
        }
    }
    return false;
}

// PCRE2's matcher without backtracking keeps a separate state for every repetition count of a
// single-item `+` (`a+`, `\w+`, `.+`, `[a-z]+`), so a long run of that item fills its state space
// and the search gives up; the same item as a one-item group (`(?:a)+`) keeps one state. This
// rewrites those repeats and matches exactly the same texts. Anything it does not fully
// understand (extended mode, quoting, escapes with arguments, POSIX classes) leaves the pattern
// as written: such a pattern is still searched, only more likely to be given up on.
std::string group_single_item_repeats(std::string_view p) {
    if (sets_extended_mode(p)) return std::string(p);
    std::string out;
    out.reserve(p.size() + 16);
    std::optional<std::size_t> item;  // where the last repeatable single item starts in `out`
    std::size_t i = 0;
    while (i < p.size()) {
        const char c = p[i];
        if (c == '+' && item && !(i + 1 < p.size() && p[i + 1] == '+')) {
            out.insert(*item, "(?:");
            out += ")+";
            item.reset();
            ++i;
            continue;
        }
        std::size_t length = 1;
        bool repeatable = false;
        if (c == '\\') {
            if (i + 1 >= p.size()) return std::string(p);
            const char e = p[i + 1];
            length = 2;
            if (std::string_view("wWdDsShHvVNRXtnrfea").find(e) != std::string_view::npos) {
                repeatable = !(e == 'N' && i + 2 < p.size() && p[i + 2] == '{');
            } else if (e == 'p' || e == 'P') {
                if (i + 2 < p.size() && p[i + 2] == '{') {
                    const auto end = p.find('}', i + 2);
                    if (end == std::string_view::npos) return std::string(p);
                    length = end + 1 - i;
                } else {
                    length = 3;
                }
                repeatable = true;
            } else if (std::string_view("bBAzZGKE").find(e) != std::string_view::npos) {
                repeatable = false;
            } else if (!is_ascii_alnum(e) && static_cast<unsigned char>(e) < 0x80) {
                repeatable = true;  // an escaped punctuation character stands for itself
            } else {
                return std::string(p);
            }
        } else if (c == '[') {
            const auto end = skip_class(p, i);
            const auto body = p.substr(i, end - i);
            if (!body.ends_with(']') || body.find("[:") != std::string_view::npos ||
                body.find("\\Q") != std::string_view::npos) {
                return std::string(p);
            }
            length = end - i;
            repeatable = true;
        } else if (c == '(' && p.substr(i).starts_with("(?#")) {
            const auto end = p.find(')', i);
            if (end == std::string_view::npos) return std::string(p);
            length = end + 1 - i;
        } else if (std::string_view("()|^$*+?{}").find(c) != std::string_view::npos) {
            repeatable = false;
        } else {
            length = std::min(utf8_length(static_cast<unsigned char>(c)), p.size() - i);
            repeatable = true;  // a literal character, or `.`
        }
        if (repeatable) {
            item = out.size();
        } else {
            item.reset();
        }
        out.append(p.substr(i, length));
        i += length;
    }
    return out;
}

}  // namespace

Result<util::LinearRegex> compile_constraint_pattern(std::string_view pattern) {
    if (auto refusal = refused_construct(pattern)) {
        return fail(AppError::invalid(fmt::format("{} at offset {}", refusal->what, refusal->offset)));
    }
    // Compiled alone first: its errors name offsets in the author's text, and a pattern that
    // compiles alone cannot unbalance the linear matcher's wrapping group.
    if (auto alone = util::Regex::compile(pattern); !alone) return fail(alone.error());
    // The wrapping group's closing parenthesis must not be swallowed: a trailing `\E` ends a `\Q`
    // the author left open (PCRE2 ignores a lone `\E`), and a line feed ends an extended-mode `#`
    // comment, as white space under the `(?x)` before it (which only lasts to the group's end).
    constexpr std::string_view kClose = "\\E(?x)\n";
    constexpr auto kMetered = util::LinearMetering::On;
    if (auto grouped = util::LinearRegex::compile(group_single_item_repeats(pattern) + std::string(kClose), {}, kMetered)) {
        return grouped;
    }
    return util::LinearRegex::compile(std::string(pattern) + std::string(kClose), {}, kMetered);
}

}  // namespace kestrune::services::drift
