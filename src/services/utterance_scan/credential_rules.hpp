// The credential patterns of the utterance redaction (utterance_redact.hpp), in the order they
// run: URL user-info, Authorization headers, bearer and basic credentials, key/token/secret/
// password assignments. Every pattern is compiled case-insensitively.
#pragma once

#include <span>
#include <string_view>

namespace kestrune::services::utterance_scan {

struct CredentialRule {
    std::string_view pattern;       // the matches, as written
    std::string_view scan_pattern;  // when not empty, the same matches in a form that runs instead
    std::string_view replacement;   // "${1}" and "${2}" repeat a group; all else is literal
    // When set, a match whose group `value_group` holds a value this test keeps stays as written.
    std::size_t value_group = 0;
    bool (*keeps)(std::string_view text, std::size_t begin, std::size_t end) = nullptr;
};

std::span<const CredentialRule> credential_rule_table();

}  // namespace kestrune::services::utterance_scan
