/*
 * Chooses which compiled rule tables read a text, and in which form: as it stands, decoded or
 * joined from pieces.
 */
#include "services/redaction/redact_secrets.hpp"

#include "services/redaction/credential_masks.hpp"
#include "services/redaction/decoded_forms.hpp"
#include "services/redaction/rule_scan.hpp"
#include "services/redaction/secret_rules.hpp"

namespace kestrune::services::redaction {

RedactionOutcome redact_secrets(std::string_view text) {
    const RuleTable rules{&compiled_redaction_rules(), &redaction_rules_log()};
    const RuleTable plain[] = {rules};
    // Plain text has met the credential masks before it gets here (utterance_redact.hpp); a
    // decoding shows what they never saw.
    const RuleTable decoded[] = {rules, {&compiled_credential_masks(), &credential_masks_log()}};
    return redact_with_decoded_forms(text, plain, decoded);
}

RedactionOutcome redact_joined_secrets(std::string_view text) {
    const RuleTable tables[] = {{&compiled_redaction_rules(), &redaction_rules_log()},
                                {&compiled_credential_masks(), &credential_masks_log()}};
    return redact_joined_strings(text, tables);
}

RedactionOutcome redact_aws_key_pairs(std::string_view text) {
    RuleScan scan(text);
    // A secret is searched for only near the marker "[REDACTED:aws_access_key]", so the id must be
    // replaced first; each scan reads what the scans before it left.
    scan.run(compiled_aws_key_pair_rules(), redaction_rules_log());
    // A rewritten text is copied out because the scan's buffers return to the thread on
    // destruction; valid UTF-8 without replacements is still viewed in place.
    return std::move(scan).finish();
}

}  // namespace kestrune::services::redaction
