// The credential masks as rules: URL user-info, Authorization and Proxy-Authorization header values
// (whatever their scheme), digest-authentication parameters after the word authorization, bearer
// and basic credentials, and assignments to names ending in token, key, secret or password. A value
// code fills in (code_values.hpp) is no credential here either. Plain agent text loses these to the utterance masks before the secret
// rules run; this table finds the same credentials where plain text never shows them (a decoded
// form: base64, percent-encoding, JSON escapes) and in what is scrubbed for upload, so that no
// encoding and no road keeps what plain text loses. A value that already is a marker or a mask's
// "***" is left alone. Compiled once on first use, then shared read-only by every thread.
#pragma once

#include <span>
#include <vector>

#include "services/redaction/rule_scan.hpp"

namespace kestrune::services::redaction {

std::span<const RuleSpec> credential_mask_rules();
const std::vector<CompiledRule>& compiled_credential_masks();
const RuleTableLog& credential_masks_log();

}  // namespace kestrune::services::redaction
