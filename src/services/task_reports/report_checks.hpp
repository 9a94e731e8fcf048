// The checks of a task report's inputs: the certificate's sections and answer, the agent's claims
// (counted, bounded, normalised and written as the claims JSON a receipt build takes) and the
// session hint the program reserves for the reports its receipts file.
//
// Every refusal is AppError Invalid (400 VALIDATION_ERROR at the API edge) with the fixed texts
// below; "characters" are Unicode scalar values counted after trimming (Unicode White_Space).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "services/receipt/packet_forms.hpp"

namespace kestrune::services::task_reports {

inline constexpr std::string_view kReceiptSessionHint = "kestrune-receipt";
inline constexpr std::size_t kFilesTouchedMax = 200;
inline constexpr std::size_t kOutOfScopeMax = 50;
inline constexpr std::size_t kAcceptanceEvidenceMax = 50;
inline constexpr std::size_t kFileEntryMaxChars = 1024;
inline constexpr std::size_t kOutOfScopeMaxChars = 1000;
inline constexpr std::size_t kCriterionMaxChars = 1000;
inline constexpr std::size_t kEvidenceMaxChars = 2000;
inline constexpr std::size_t kNotesMaxChars = 4000;
// A certificate section is bounded as a decision is.
inline constexpr std::size_t kCertificateSectionMaxChars = 10000;

struct Certificate {
    std::string definitions;
    std::string premises;
    std::string analysis;
    std::optional<std::string> edge_cases;
    std::string counterexample;
    std::string formal_conclusion;
    std::string answer;
};

// The claims as the agent sent them: the receipt's claims record, not yet checked.
using AgentClaims = receipt::Claims;
using EvidenceClaim = receipt::AcceptanceEvidence;

// "certificate field '<name>' is required" for a blank required section (in declaration order),
// "certificate.<name> is <n> characters; the limit is 10000" for a section past the bound, then
// "certificate answer must be YES|NO|PARTIAL, got '<answer>'" (the answer quoted as
// `util::text::quoted_value` quotes) unless the answer is exactly one of them.
Result<void> validate_certificate(const Certificate& certificate);

// One claims text: CR LF to LF when multi-line, trimmed; "claims.<name> is empty", "claims.<name>
// is <n> characters; the limit is <max>", "claims.<name> contains a disallowed character U+XXXX"
// (C0 and C1 controls, tab and LF allowed in multi-line texts, U+061C, U+200E, U+200F,
// U+2028-U+202E, U+2066-U+2069). Gives the trimmed text.
Result<std::string> validate_claim_text(std::string_view display_name, std::string_view text, std::size_t max_chars,
                                        bool multi_line);

// Counts first ("claims.<list> has <n> entries; the limit is <max>"), then every text in order;
// `\` becomes `/` in files_touched; blank notes are dropped; every text is then redacted as the
// agent's prompts are (the limits count what was sent). Gives the claims JSON (serialize_claims):
// {"files_touched":[…],"out_of_scope":[…],"acceptance_evidence":[{"criterion":…,"evidence":…}],
// "notes":…} with `notes` left out when none.
Result<std::string> validate_agent_claims(const AgentClaims& claims);

// Whether an agent's hint poses as the program's receipt reports: the hint, trimmed and with its
// default-ignorable code points (zero-width and format characters) removed, equals
// "kestrune-receipt" in any ASCII letter case. Run after `validate_agent_session_hint`.
bool is_reserved_session_hint(std::string_view hint);

// "agent_session_hint \"kestrune-receipt\" is reserved for Kestrune receipts".
AppError reserved_hint_error();

}  // namespace kestrune::services::task_reports
