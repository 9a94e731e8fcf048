#include "services/redaction/redact_secrets.hpp"

#include "services/redaction/decoded_forms.hpp"
#include "services/redaction/secret_rules.hpp"

namespace kestrune::services::redaction {

RedactionOutcome redact_secrets(std::string_view text) {
    const RuleTable tables[] = {{&compiled_redaction_rules(), &redaction_rules_log()}};
    return redact_with_decoded_forms(text, tables);
}

}  // namespace kestrune::services::redaction
