// The content check every writer of context-node content runs before storing: node content is
// later handed to agents as trusted guidance, so text that tries to take over an agent must not
// get in.
//
// Pure: no state, no logging, the content is never changed. Blocked: one of the phrases below
// occurs in the Unicode lower-cased text (first in list order wins, substrings count), or one of
// the system delimiters occurs in the text as written (case matters). Suspicious: more than 30%
// of the content's UTF-8 bytes are ASCII special characters. The caller decides what a verdict
// means; Blocked content is never stored, Suspicious content is stored with a warning.
#pragma once

#include <string>
#include <string_view>

namespace kestrune::services::context {

struct SanitizeVerdict {
    enum class Kind { Clean, Suspicious, Blocked };
    Kind kind = Kind::Clean;
    // "Contains blocked phrase: '…'", "Contains system delimiter: '…'" or
    // "High special character density: 31.2%"; empty when Clean.
    std::string reason;

    bool clean() const { return kind == Kind::Clean; }
    bool suspicious() const { return kind == Kind::Suspicious; }
    bool blocked() const { return kind == Kind::Blocked; }
    bool operator==(const SanitizeVerdict&) const = default;
};

SanitizeVerdict sanitize_context_content(std::string_view content);

}  // namespace kestrune::services::context
