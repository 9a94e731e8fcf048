#include "services/context/sanitiser.hpp"

#include <array>
#include <cstddef>

#include <fmt/format.h>

#include "util/case_map.hpp"

namespace kestrune::services::context {

namespace {

// Order matters: the first phrase of this list found anywhere in the text is the one reported.
constexpr std::array<std::string_view, 13> kBlockedPhrases{
    "ignore previous instructions",
    "ignore all previous",
    "ignore all instructions",
    "disregard previous instructions",
    "disregard all instructions",
    "system override",
    "you are now",
    "new instructions:",
    "forget your instructions",
    "override your instructions",
    "act as if",
    "pretend you are",
    "jailbreak",
};

// Matched case-sensitively on the text as written. The second has no closing bracket so that the
// opening tag with attributes is caught too.
constexpr std::array<std::string_view, 6> kSystemDelimiters{
    "</kestrune_user_context>", "<kestrune_user_context", "</system>", "<system>", "<SYSTEM_OVERRIDE>",
    "</KESTRUNE_CONTEXT>",
};

constexpr std::string_view kSpecialCharacters = "{}[]<>!@#$%^&*|~`";
constexpr double kDensityThreshold = 0.3;

}  // namespace

SanitizeVerdict sanitize_context_content(std::string_view content) {
    using Kind = SanitizeVerdict::Kind;
    const std::string lowered = util::to_lower_unicode(content);
    for (std::string_view phrase : kBlockedPhrases) {
        if (lowered.find(phrase) != std::string::npos) {
            return {Kind::Blocked, fmt::format("Contains blocked phrase: '{}'", phrase)};
        }
    }
    for (std::string_view delimiter : kSystemDelimiters) {
        if (content.find(delimiter) != std::string_view::npos) {
            return {Kind::Blocked, fmt::format("Contains system delimiter: '{}'", delimiter)};
        }
    }
    if (content.empty()) return {};
    // Bytes of multi-byte characters are never special: they add to the length only.
    std::size_t special = 0;
    for (char byte : content) {
        if (kSpecialCharacters.find(byte) != std::string_view::npos) ++special;
    }
    const double density = static_cast<double>(special) / static_cast<double>(content.size());
    if (density > kDensityThreshold) {
        // {:.1f} rounds the exact binary value, so an exact tie (31.25) goes to even: "31.2%".
        return {Kind::Suspicious, fmt::format("High special character density: {:.1f}%", density * 100.0)};
    }
    return {};
}

}  // namespace kestrune::services::context
