/*
 * Parses version texts into SemanticVersion values and ranks two of them, so that semver_guard
 * says yes only when the candidate ranks strictly above the running version. It calls
 * compare_versions, which trims and parses both texts and hands the results to
 * compare_semantic_versions. Parsing splits off build metadata and pre-release before it reads the
 * three numbers, and the first fault ends it with an `invalid` error. The functions share no
 * mutable state, so calls do not depend on one another.
 */
#include "updater/version_order.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "util/text.hpp"

namespace kestrune::updater {

namespace {

constexpr const char* kTarget = "kestrune_lib::updater";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
// Empty text is not a number, so parse_number refuses the empty part in `1..2` in the same way as
// the `x` in `1.x.2`.
bool all_digits(std::string_view text) {
    for (char c : text) {
        if (!is_digit(c)) return false;
    }
    return !text.empty();
}

// The digit check comes first because from_chars would stop quietly at the first non-digit. Once
// it has passed, a failed conversion can only mean overflow: 18446744073709551616 (2^64) is "too
// large". A lone `0` is accepted, `01` is not.
Result<std::uint64_t> parse_number(std::string_view text, std::string_view what) {
    if (!all_digits(text)) return fail(AppError::invalid(fmt::format("{} `{}` is not a number", what, text)));
    if (text.size() > 1 && text[0] == '0') return fail(AppError::invalid(fmt::format("{} `{}` has a leading zero", what, text)));
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) {
        return fail(AppError::invalid(fmt::format("{} `{}` is too large", what, text)));
    }
    return value;
}

// With numeric_rule set, an all-digit part may not start with a zero: `rc.01` fails, while `rc.0`
// and `rc.0a` pass. Text without a dot is one identifier, and empty text is refused as an empty
// identifier.
Result<std::vector<std::string>> parse_identifiers(std::string_view text, std::string_view what, bool numeric_rule) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const auto dot = text.find('.', start);
        const auto part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (part.empty()) return fail(AppError::invalid(fmt::format("empty identifier in {}", what)));
        for (char c : part) {
            if (!identifier_char(c)) return fail(AppError::invalid(fmt::format("unexpected character `{}` in {}", c, what)));
        }
        if (numeric_rule && all_digits(part) && part.size() > 1 && part[0] == '0') {
            return fail(AppError::invalid(fmt::format("{} identifier `{}` has a leading zero", what, part)));
        }
        out.emplace_back(part);
        // A trailing dot does not end the loop: for `rc.` start becomes the text's length, substr
        // gives an empty part and the next round refuses it.
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return out;
}

int compare_numbers(std::uint64_t a, std::uint64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Numeric identifiers by value and below alphanumeric ones, which compare in ASCII order.
int compare_identifier(const std::string& a, const std::string& b) {
    const bool a_num = all_digits(a), b_num = all_digits(b);
    if (a_num && b_num) {
        // Build identifiers may carry leading zeros; the value decides.
        const auto a_digits = std::string_view(a).substr(std::min(a.find_first_not_of('0'), a.size()));
        const auto b_digits = std::string_view(b).substr(std::min(b.find_first_not_of('0'), b.size()));
        // With the zeros stripped, more digits mean a larger number, and equal lengths compare
        // digit by digit, so identifiers of any length are ranked without a conversion that could
        // overflow: `0012` against `9` becomes `12` against `9`, and two digits win. An all-zero
        // identifier is left empty, since min turns npos into its size.
        if (a_digits.size() != b_digits.size()) return a_digits.size() < b_digits.size() ? -1 : 1;
        const int c = a_digits.compare(b_digits);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    if (a_num != b_num) return a_num ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

// The first unequal pair decides. If one list is the start of the other, the longer one ranks
// higher: `rc` is below `rc.1`.
int compare_identifier_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (int c = compare_identifier(a[i], b[i]); c != 0) return c;
    }
    return compare_numbers(a.size(), b.size());
}

}  // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
    if (text.empty()) return fail(AppError::invalid("empty string, expected a semver version"));
    SemanticVersion version;
    std::string_view core = text;
    std::string_view pre, build;
    bool has_pre = false, has_build = false;
    // The `+` has to be cut off before the `-` is looked for, because build metadata may hold
    // dashes: `1.2.0+a-b` has no pre-release. In `1.2.0-a-b` the first dash splits, and the
    // pre-release is `a-b`.
    if (const auto plus = core.find('+'); plus != std::string_view::npos) {
        build = core.substr(plus + 1);
        core = core.substr(0, plus);
        has_build = true;
    }
    if (const auto dash = core.find('-'); dash != std::string_view::npos) {
        pre = core.substr(dash + 1);
        core = core.substr(0, dash);
        has_pre = true;
    }
    std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
    constexpr std::string_view kNames[] = {"major version", "minor version", "patch version"};
    std::size_t start = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        const auto dot = core.find('.', start);
        // A missing dot means that the next number is absent, hence kNames[i + 1]: `1.2` fails at
        // i = 1 with "no patch version".
        if (i < 2 && dot == std::string_view::npos) {
            return fail(AppError::invalid(fmt::format("`{}` has no {}; expected major.minor.patch", text, kNames[i + 1])));
        }
        if (i == 2 && dot != std::string_view::npos) {
            return fail(AppError::invalid(fmt::format("`{}` has more than three version numbers", text)));
        }
        const auto part = core.substr(start, i < 2 ? dot - start : std::string_view::npos);
        auto number = parse_number(part, kNames[i]);
        if (!number) return fail(std::move(number.error()));
        *parts[i] = *number;
        start = dot + 1;
    }
    // The flag records that a separator was seen, so `1.0.0-` reaches parse_identifiers and is
    // refused instead of passing as a release.
    if (has_pre) {
        auto ids = parse_identifiers(pre, "pre-release version", true);
        if (!ids) return fail(std::move(ids.error()));
        version.pre_release = std::move(*ids);
    }
    if (has_build) {
        auto ids = parse_identifiers(build, "build metadata", false);
        if (!ids) return fail(std::move(ids.error()));
        version.build = std::move(*ids);
    }
    return version;
}

int compare_semantic_versions(const SemanticVersion& a, const SemanticVersion& b) {
    if (int c = compare_numbers(a.major, b.major)) return c;
    if (int c = compare_numbers(a.minor, b.minor)) return c;
    if (int c = compare_numbers(a.patch, b.patch)) return c;
    // A release ranks above its own pre-releases.
    if (a.pre_release.empty() != b.pre_release.empty()) return a.pre_release.empty() ? 1 : -1;
    if (int c = compare_identifier_lists(a.pre_release, b.pre_release)) return c;
    // The empty list ranks the other way round here: `1.0.0+1` is above `1.0.0`, while `1.0.0-1`
    // is below it.
    if (a.build.empty() != b.build.empty()) return a.build.empty() ? -1 : 1;
    return compare_identifier_lists(a.build, b.build);
}

// If both texts are bad, the error names the running version, which is parsed first. The candidate
// is the left operand of the comparison, so equal versions give false.
Result<bool> compare_versions(std::string_view running, std::string_view candidate) {
    auto current = parse_semantic_version(util::text::trim_unicode(running));
    if (!current) return fail(AppError::invalid(fmt::format("current version failed to parse: {}", current.error().to_string())));
    auto offered = parse_semantic_version(util::text::trim_unicode(candidate));
    if (!offered) return fail(AppError::invalid(fmt::format("candidate version failed to parse: {}", offered.error().to_string())));
    return compare_semantic_versions(*offered, *current) > 0;
}

bool semver_guard(std::string_view running, std::string_view candidate) {
    auto newer = compare_versions(running, candidate);
    if (!newer) {
        logging::warn(kTarget, "updater: version failed to parse; not offering",
                      {{"current", running}, {"candidate", candidate}, {"error", newer.error().to_string()}});
        return false;
    }
    if (!*newer) {
        logging::debug(kTarget, "updater: candidate is not newer than the running version per semver guard; ignoring",
                       {{"current", running}, {"candidate", candidate}});
    }
    return *newer;
}

}  // namespace kestrune::updater
