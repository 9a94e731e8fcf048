/*
 * Parses versions and requirements by consuming a string_view from the front, and tests a version
 * against the comparators of a requirement. The take helpers shorten the caller's view as they
 * succeed, so the two public parsers judge the input by what is left over; malformed text yields
 * none. Matching picks one rule per operator: the greater and less rules share order_against, and
 * pre-release order comes from compare_prerelease. requirement_matches adds a last condition for
 * pre-release versions, which the operator rules alone do not enforce.
 */
#include "services/drift/semver.hpp"

#include <algorithm>

namespace kestrune::services::drift {
namespace {

using Op = VersionComparator::Op;

// Plain ASCII ranges, so neither the locale nor a negative char value affects the result.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_byte(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool is_wildcard(char c) { return c == '*' || c == 'x' || c == 'X'; }

// A version number at the front of `text`, consumed: digits without a leading zero that fit 64 bits.
std::optional<std::uint64_t> take_number(std::string_view& text) {
    std::size_t length = 0;
    std::uint64_t value = 0;
    while (length < text.size() && is_digit(text[length])) {
        // Fires from the second digit on, so "0" and "10" are taken while "01" is refused.
        if (length > 0 && value == 0) return std::nullopt;  // leading zero
        const auto digit = static_cast<std::uint64_t>(text[length] - '0');
        // Tests before multiplying, since unsigned overflow would wrap silently: after
        // 1844674407370955161 a digit 5 still fits (it gives UINT64_MAX), a digit 6 does not.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
        ++length;
    }
    if (length == 0) return std::nullopt;
    text.remove_prefix(length);
    return value;
}

// Leaves the view unchanged when it returns false, which includes empty text, so callers can try
// one character after another.
bool take(std::string_view& text, char c) {
    if (!text.starts_with(c)) return false;
    text.remove_prefix(1);
    return true;
}

// Skips spaces only; a tab stays in the text and makes the parse fail.
void skip_blanks(std::string_view& text) {
    while (text.starts_with(' ')) text.remove_prefix(1);
}

// Dot-separated identifiers at the front of `text`, consumed; none when one is empty, or (for a
// pre-release) numeric with a leading zero.
std::optional<std::string> take_identifiers(std::string_view& text, bool pre_release) {
    std::size_t at = 0;
    while (true) {
        const std::size_t start = at;
        bool numeric = true;
        while (at < text.size() && is_identifier_byte(text[at])) {
            numeric = numeric && is_digit(text[at]);
            ++at;
        }
        // Catches empty text, a doubled dot as in "a..b" and a trailing dot as in "rc.", where the
        // loop comes round with nothing to read.
        if (at == start) return std::nullopt;
        // "rc.01" is refused as a pre-release, while "rc.0" and "rc.0a" pass; build metadata may
        // carry "001".
        if (pre_release && numeric && at - start > 1 && text[start] == '0') return std::nullopt;
        if (at < text.size() && text[at] == '.') {
            ++at;
            continue;
        }
        std::string identifiers(text.substr(0, at));
        text.remove_prefix(at);
        return identifiers;
    }
}

bool is_numeric(std::string_view identifier) {
    return std::all_of(identifier.begin(), identifier.end(), is_digit);
}

// Yields -1, 0 or 1. Comparing numeric identifiers by length and then by bytes avoids converting
// them, so they may exceed 64 bits: "9" ranks below "10" because it is shorter.
int compare_identifier(std::string_view a, std::string_view b) {
    const bool a_numeric = is_numeric(a);
    const bool b_numeric = is_numeric(b);
    if (a_numeric != b_numeric) return a_numeric ? -1 : 1;
    // Numeric identifiers have no leading zeros, so the longer is the larger.
    if (a_numeric && a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    const int order = a.compare(b);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// Reads one comparator and the blanks after it, leaving any further text to
// parse_version_requirement. On failure the view may be partly consumed, so the caller must give
// up rather than retry.
std::optional<VersionComparator> take_comparator(std::string_view& text) {
    VersionComparator comparator;
    bool explicit_op = true;
    if (take(text, '=')) comparator.op = Op::Exact;
    else if (take(text, '>')) comparator.op = take(text, '=') ? Op::GreaterEq : Op::Greater;
    else if (take(text, '<')) comparator.op = take(text, '=') ? Op::LessEq : Op::Less;
    else if (take(text, '~')) comparator.op = Op::Tilde;
    else if (take(text, '^')) comparator.op = Op::Caret;
    else explicit_op = false;  // caret, or "=" of the parts before a wildcard
    skip_blanks(text);

    const auto major = take_number(text);
    // The first part has to be a number even after an operator, so "=*" is refused.
    if (!major) return std::nullopt;
    comparator.major = *major;
    bool wildcard = false;
    for (std::optional<std::uint64_t>* part : {&comparator.minor, &comparator.patch}) {
        if (!take(text, '.')) break;
        if (!text.empty() && is_wildcard(text.front())) {
            text.remove_prefix(1);
            wildcard = true;
            // "1.*" becomes Wildcard, whereas ">=1.*" stays GreaterEq with minor absent, the same
            // as ">=1".
            if (!explicit_op) comparator.op = Op::Wildcard;
            continue;
        }
        if (wildcard) return std::nullopt;  // only wildcards may follow a wildcard
        *part = take_number(text);
        if (!*part) return std::nullopt;
    }
    // In "1.2-rc" there is no patch, so "-rc" stays in the text and parse_version_requirement
    // refuses it.
    if (comparator.patch && take(text, '-')) {
        auto pre = take_identifiers(text, true);
        if (!pre) return std::nullopt;
        comparator.pre = std::move(*pre);
    }
    if (comparator.patch && take(text, '+')) {
        if (!take_identifiers(text, false)) return std::nullopt;  // build metadata: checked, ignored
    }
    skip_blanks(text);
    return comparator;
}

// How the version orders against the comparator's parts: the numbers present, then the
// pre-release; none when they agree up to an absent part, which decides nothing further.
std::optional<int> order_against(const VersionComparator& c, const SemVersion& v) {
    // Against "1", version 2.0.0 gives 1 and 1.5.0 gives none, so ">1" accepts the first but not
    // the second.
    if (v.major != c.major) return v.major < c.major ? -1 : 1;
    if (!c.minor) return std::nullopt;
    if (v.minor != *c.minor) return v.minor < *c.minor ? -1 : 1;
    if (!c.patch) return std::nullopt;
    if (v.patch != *c.patch) return v.patch < *c.patch ? -1 : 1;
    return compare_prerelease(v.pre, c.pre);
}

bool matches_exact(const VersionComparator& c, const SemVersion& v) {
    if (v.major != c.major) return false;
    if (c.minor && v.minor != *c.minor) return false;
    if (c.patch && v.patch != *c.patch) return false;
    // A comparator with absent parts has an empty pre, so "1.*" does not match 1.2.0-rc.
    return v.pre == c.pre;
}

bool matches_greater(const VersionComparator& c, const SemVersion& v) {
    const auto order = order_against(c, v);
    return order && *order > 0;
}

bool matches_less(const VersionComparator& c, const SemVersion& v) {
    const auto order = order_against(c, v);
    return order && *order < 0;
}

bool matches_tilde(const VersionComparator& c, const SemVersion& v) {
    if (v.major != c.major) return false;
    if (c.minor && v.minor != *c.minor) return false;
    // "~1.2.3" accepts 1.2.9 but not 1.3.0; "~1.2" accepts any 1.2 release and "~1" any release of
    // major 1.
    if (c.patch && v.patch != *c.patch) return v.patch > *c.patch;
    return compare_prerelease(v.pre, c.pre) >= 0;
}

bool matches_caret(const VersionComparator& c, const SemVersion& v) {
    if (v.major != c.major) return false;
    if (!c.minor) return true;
    const std::uint64_t minor = *c.minor;
    // "^1.2" accepts 1.5.0, but "^0.2" accepts only 0.2 releases, because below 1.0 a new minor
    // counts as incompatible.
    if (!c.patch) return c.major > 0 ? v.minor >= minor : v.minor == minor;
    const std::uint64_t patch = *c.patch;
    // The leftmost non-zero part must stay the same: "^1.2.3" accepts 1.3.0, "^0.2.3" accepts
    // 0.2.4 but not 0.3.0, and "^0.0.3" accepts no other patch.
    if (c.major > 0) {
        if (v.minor != minor) return v.minor > minor;
        if (v.patch != patch) return v.patch > patch;
    } else if (minor > 0) {
        if (v.minor != minor) return false;
        if (v.patch != patch) return v.patch > patch;
    } else if (v.minor != minor || v.patch != patch) {
        return false;
    }
    return compare_prerelease(v.pre, c.pre) >= 0;
}

bool comparator_matches(const VersionComparator& c, const SemVersion& v) {
    switch (c.op) {
        case Op::Exact:
        case Op::Wildcard: return matches_exact(c, v);
        case Op::Greater: return matches_greater(c, v);
        // Both tests are needed: ">=1.2" accepts 1.2.7 through matches_exact, as order_against
        // yields none for it.
        case Op::GreaterEq: return matches_exact(c, v) || matches_greater(c, v);
        case Op::Less: return matches_less(c, v);
        case Op::LessEq: return matches_exact(c, v) || matches_less(c, v);
        case Op::Tilde: return matches_tilde(c, v);
        case Op::Caret: return matches_caret(c, v);
    }
    return false;
}

// A pre-release version is accepted only by a requirement that opts into pre-releases of exactly
// its major.minor.patch.
bool admits_prerelease_of(const VersionComparator& c, const SemVersion& v) {
    // An absent minor or patch equals no number, so only a full comparator can opt in:
    // ">=1.2.3-alpha" admits 1.2.3-beta but not 1.2.4-beta.
    return c.major == v.major && c.minor == v.minor && c.patch == v.patch && !c.pre.empty();
}

}  // namespace

std::optional<SemVersion> parse_semver(std::string_view text) {
    SemVersion version;
    const auto major = take_number(text);
    if (!major || !take(text, '.')) return std::nullopt;
    const auto minor = take_number(text);
    if (!minor || !take(text, '.')) return std::nullopt;
    const auto patch = take_number(text);
    if (!patch) return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    if (take(text, '-')) {
        auto pre = take_identifiers(text, true);
        if (!pre) return std::nullopt;
        version.pre = std::move(*pre);
    }
    if (take(text, '+')) {
        auto build = take_identifiers(text, false);
        if (!build) return std::nullopt;
        version.build = std::move(*build);
    }
    if (!text.empty()) return std::nullopt;
    return version;
}

int compare_prerelease(std::string_view a, std::string_view b) {
    if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
    while (true) {
        // find returns npos when no dot is left; the clamp turns that into the end of the text.
        const std::size_t a_end = std::min(a.find('.'), a.size());
        const std::size_t b_end = std::min(b.find('.'), b.size());
        if (const int order = compare_identifier(a.substr(0, a_end), b.substr(0, b_end)); order != 0) return order;
        const bool a_more = a_end < a.size();
        const bool b_more = b_end < b.size();
        if (!a_more || !b_more) return a_more == b_more ? 0 : (a_more ? 1 : -1);
        // Both sides have a dot at this point, so skipping one character past the identifier stays
        // in range.
        a.remove_prefix(a_end + 1);
        b.remove_prefix(b_end + 1);
    }
}

std::optional<VersionRequirement> parse_version_requirement(std::string_view text) {
    skip_blanks(text);
    if (!text.empty() && is_wildcard(text.front())) {  // a lone "*" must stand alone
        text.remove_prefix(1);
        skip_blanks(text);
        if (!text.empty()) return std::nullopt;
        return VersionRequirement{};
    }
    VersionRequirement requirement;
    while (true) {
        auto comparator = take_comparator(text);
        // Also refuses empty text and a trailing comma, since a comparator has to follow in both
        // cases.
        if (!comparator) return std::nullopt;
        requirement.comparators.push_back(std::move(*comparator));
        if (text.empty()) return requirement;
        if (!take(text, ',')) return std::nullopt;
        skip_blanks(text);
    }
}

bool requirement_matches(const VersionRequirement& requirement, const SemVersion& version) {
    const auto& comparators = requirement.comparators;
    for (const VersionComparator& comparator : comparators) {
        if (!comparator_matches(comparator, version)) return false;
    }
    if (version.pre.empty()) return true;
    // With no comparators this is false, so "*" accepts every release but no pre-release.
    return std::any_of(comparators.begin(), comparators.end(),
                       [&](const VersionComparator& c) { return admits_prerelease_of(c, version); });
}

}  // namespace kestrune::services::drift
