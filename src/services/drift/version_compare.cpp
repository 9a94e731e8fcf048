#include "services/drift/version_compare.hpp"

#include <algorithm>
#include <array>

#include "services/drift/semver.hpp"
#include "util/text.hpp"

namespace kestrune::services::drift {
namespace {

// Pins that name a place rather than a version ("http" covers both web schemes).
constexpr std::array<std::string_view, 6> kTextPinPrefixes = {"workspace:", "git:", "github:", "file:", "path:", "http"};

bool is_text_pin(std::string_view pinned) {
    return std::any_of(kTextPinPrefixes.begin(), kTextPinPrefixes.end(),
                       [&](std::string_view prefix) { return pinned.starts_with(prefix); });
}

// "18.x" and "1.2.X" read as the wildcard ranges "18.*" and "1.2.*".
std::string requirement_text(std::string_view pinned) {
    std::string text(pinned);
    if (text.size() >= 2 && text[text.size() - 2] == '.' && (text.back() == 'x' || text.back() == 'X')) {
        text.back() = '*';
    }
    return text;
}

// Without an operator, a blank or a wildcard the pin is one version, not a caret range.
bool is_exact_pin(std::string_view requirement) {
    if (requirement.empty()) return true;
    if (std::string_view("<=>^~").find(requirement.front()) != std::string_view::npos) return false;
    return requirement.find(' ') == std::string_view::npos && requirement.find('*') == std::string_view::npos;
}

}  // namespace

std::string pad_version(std::string_view version) {
    const auto dots = std::count(version.begin(), version.end(), '.');
    if (dots == 0) return std::string(version) + ".0.0";
    if (dots == 1) return std::string(version) + ".0";
    return std::string(version);
}

bool versions_match(std::string_view pinned, std::string_view found) {
    pinned = util::text::trim_unicode(pinned);
    found = util::text::trim_unicode(found);
    if (found == "*") return true;  // declared without a version: satisfies every pin
    if (is_text_pin(pinned)) return pinned == found;

    const std::string requirement = requirement_text(pinned);
    const auto found_version = parse_semver(pad_version(found));
    if (!found_version) return pinned == found;

    if (is_exact_pin(requirement)) {
        const auto pinned_version = parse_semver(pad_version(requirement));
        if (!pinned_version) return pinned == found;
        return *pinned_version == *found_version;  // build metadata included
    }
    const auto range = parse_version_requirement(requirement);
    if (!range) return pinned == found;
    return requirement_matches(*range, *found_version);
}

}  // namespace kestrune::services::drift
