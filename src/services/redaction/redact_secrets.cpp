#include "services/redaction/redact_secrets.hpp"

#include "services/redaction/rule_scan.hpp"
#include "services/redaction/secret_rules.hpp"

namespace kestrune::services::redaction {

RedactionOutcome redact_secrets(std::string_view text) {
    RuleScan scan(text);
    scan.run(compiled_redaction_rules(), redaction_rules_log());
    return std::move(scan).finish();
}

}  // namespace kestrune::services::redaction
