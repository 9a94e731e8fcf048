// The secret-redaction rule table: 23 named rules in a fixed order (the order is part of the
// behaviour, since every rule sees the markers of the rules before it), compiled once per process.
// Two rules have two entries: the access key's second, right after the first, takes what only its
// markers reveal; the command-line password's second reads a client's user-and-password option.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "services/redaction/rule_scan.hpp"

namespace kestrune::services::redaction {

inline constexpr std::string_view kSecretRulesLogTarget = "kestrune_lib::services::secret_redactor::rules";

// The table as written.
std::span<const RuleSpec> redaction_rules();

// The compiled table, built on first use under a one-time guard and then shared read-only by every
// thread. Rules that did not compile are missing (each was logged once).
const std::vector<CompiledRule>& compiled_redaction_rules();
const RuleTableLog& redaction_rules_log();
// Only the access-key id and its pair's secret, for a text that other masks will read before the
// whole table does (utterance_redact.hpp).
const std::vector<CompiledRule>& compiled_aws_key_pair_rules();

// The further tests of rules (exposed for their tests and the upload rules): a value with a digit,
// an assigned value that is neither a placeholder word nor code, and a password that is no
// variable value (code_values.hpp).
bool has_ascii_digit(std::string_view text, util::RegexSpan value);
// A high-entropy assignment's value: at least 32 characters besides its dots, a digit among them,
// and, dotted, not every part a name a program writes (code_values.hpp).
bool is_high_entropy_value(std::string_view text, util::RegexSpan value);
bool is_assigned_secret(std::string_view text, util::RegexSpan value);
bool is_literal_password(std::string_view text, util::RegexSpan value);

}  // namespace kestrune::services::redaction
