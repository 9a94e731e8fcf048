// What a redaction pass gives back: the text and how many values each rule replaced.
//
// While nothing was replaced the outcome views the caller's input instead of copying it, so the
// input must outlive the outcome; `into_text` gives an owned string either way.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::services::redaction {

// Rule name -> replacements made by that rule, in byte order of the names; a rule that replaced
// nothing has no entry.
using Redactions = std::map<std::string, std::size_t, std::less<>>;

// The text a replaced value becomes: "[REDACTED:" + rule name + "]".
inline constexpr std::string_view kMarkerOpen = "[REDACTED:";
std::string redaction_marker(std::string_view rule_name);
// A value that already begins with the marker opening counts as redacted.
bool is_redacted(std::string_view value);

// The name under which a text that a rule could not finish scanning is counted; the whole text
// then becomes this name's marker.
inline constexpr std::string_view kUnscanned = "unscanned";

class RedactionOutcome {
public:
    static RedactionOutcome unchanged(std::string_view input) { return RedactionOutcome(input, std::nullopt, {}); }
    static RedactionOutcome rewritten(std::string text, Redactions redactions) {
        return RedactionOutcome({}, std::move(text), std::move(redactions));
    }

    std::string_view text() const { return owned_ ? std::string_view(*owned_) : borrowed_; }
    // False when `text` is the caller's input itself.
    bool changed() const { return owned_.has_value(); }
    const Redactions& redactions() const { return redactions_; }
    std::string into_text() && { return owned_ ? std::move(*owned_) : std::string(borrowed_); }

private:
    RedactionOutcome(std::string_view borrowed, std::optional<std::string> owned, Redactions redactions)
        : borrowed_(borrowed), owned_(std::move(owned)), redactions_(std::move(redactions)) {}

    std::string_view borrowed_;
    std::optional<std::string> owned_;
    Redactions redactions_;
};

}  // namespace kestrune::services::redaction
