/*
 * Checks what an agent sends with a task report and gives back either the first refusal or the
 * text to keep. `validate_certificate` only judges, while `validate_claim_text` also normalises
 * and trims; `validate_agent_claims` runs the latter over each claims text, redacts what it
 * returns and serialises the collected record. The session-hint check stands apart and compares
 * what remains visible of a hint with the reserved one. Nothing here touches the database or keeps
 * state between calls.
 */
#include "services/task_reports/report_checks.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "services/receipt/path_rules.hpp"
#include "services/utterance_scan/agent_text.hpp"
#include "util/text.hpp"

namespace kestrune::services::task_reports {

namespace {

namespace text = util::text;

std::string crlf_to_lf(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        // Only a CR directly before an LF is dropped: "a\r\nb" becomes "a\nb". A lone CR inside
        // the text stays and is later refused by `disallowed`, which lets through only tab and LF
        // below U+0020.
        if (input[i] == '\r' && i + 1 < input.size() && input[i + 1] == '\n') continue;
        out.push_back(input[i]);
    }
    return out;
}

// Characters that let a claim text break its line or reorder what a reader sees.
bool disallowed(char32_t c, bool multi_line) {
    if (c < 0x20) return !(multi_line && (c == '\t' || c == '\n'));
    if (c >= 0x7F && c <= 0x9F) return true;
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

Result<void> check_count(std::string_view list, std::size_t count, std::size_t limit) {
    // The limit itself is allowed: 50 out_of_scope entries pass and 51 are refused.
    if (count <= limit) return {};
    return fail(AppError::invalid(fmt::format("claims.{} has {} entries; the limit is {}", list, count, limit)));
}

}  // namespace

Result<void> validate_certificate(const Certificate& certificate) {
    // `edge_cases` is missing from this list because it is the one optional section; it joins the
    // length check below.
    const std::pair<std::string_view, const std::string*> required[] = {
        {"definitions", &certificate.definitions},       {"premises", &certificate.premises},
        {"analysis", &certificate.analysis},             {"counterexample", &certificate.counterexample},
        {"formal_conclusion", &certificate.formal_conclusion},
    };
    for (const auto& [name, value] : required) {
        if (text::trim_unicode(*value).empty()) {
            return fail(AppError::invalid(fmt::format("certificate field '{}' is required", name)));
        }
    }
    // A separate pass, so that a blank required section is reported before an overlong one: with
    // 10001 characters of definitions and a blank analysis, the refusal names analysis.
    const std::pair<std::string_view, const std::string*> sections[] = {
        {"definitions", &certificate.definitions},
        {"premises", &certificate.premises},
        {"analysis", &certificate.analysis},
        {"edge_cases", certificate.edge_cases ? &*certificate.edge_cases : nullptr},
        {"counterexample", &certificate.counterexample},
        {"formal_conclusion", &certificate.formal_conclusion},
    };
    for (const auto& [name, value] : sections) {
        if (value == nullptr) continue;
        if (const std::size_t chars = text::count_chars(*value); chars > kCertificateSectionMaxChars) {
            return fail(AppError::invalid(
                fmt::format("certificate.{} is {} characters; the limit is {}", name, chars, kCertificateSectionMaxChars)));
        }
    }
    const std::string& answer = certificate.answer;
    // The comparison is exact, with no trimming or change of case, so "yes" and "YES " are both
    // refused.
    if (answer != "YES" && answer != "NO" && answer != "PARTIAL") {
        return fail(AppError::invalid(
            fmt::format("certificate answer must be YES|NO|PARTIAL, got '{}'", text::quoted_value(answer))));
    }
    return {};
}

Result<std::string> validate_claim_text(std::string_view display_name, std::string_view input, std::size_t max_chars,
                                        bool multi_line) {
    const std::string normalised = multi_line ? crlf_to_lf(input) : std::string(input);
    // `kept` is a view into `normalised`, which must therefore outlive it; the return copies the
    // text out. Trimming comes before the other checks, so white space at the ends neither counts
    // towards the limit nor trips the character check: the single-line text "src/a.cpp\n" is
    // accepted as "src/a.cpp".
    const std::string_view kept = text::trim_unicode(normalised);
    if (kept.empty()) return fail(AppError::invalid(fmt::format("claims.{} is empty", display_name)));
    const std::size_t chars = text::count_chars(kept);
    if (chars > max_chars) {
        return fail(AppError::invalid(
            fmt::format("claims.{} is {} characters; the limit is {}", display_name, chars, max_chars)));
    }
    // Steps by the decoded length, so that a character is judged as a whole code point and not
    // byte by byte: U+202E takes three bytes in UTF-8 and is reported once, as U+202E.
    for (std::size_t pos = 0; pos < kept.size();) {
        const auto decoded = text::decode_at(kept, pos);
        if (decoded.valid && disallowed(decoded.value, multi_line)) {
            return fail(AppError::invalid(fmt::format("claims.{} contains a disallowed character U+{:04X}",
                                                      display_name, static_cast<std::uint32_t>(decoded.value))));
        }
        pos += decoded.length;
    }
    return std::string(kept);
}

Result<std::string> validate_agent_claims(const AgentClaims& claims) {
    // The three counts are checked before any text is read, so an overlong list is refused by its
    // size even when its first entry is also bad.
    if (auto ok = check_count("files_touched", claims.files_touched.size(), kFilesTouchedMax); !ok) return fail(ok.error());
    if (auto ok = check_count("out_of_scope", claims.out_of_scope.size(), kOutOfScopeMax); !ok) return fail(ok.error());
    if (auto ok = check_count("acceptance_evidence", claims.acceptance_evidence.size(), kAcceptanceEvidenceMax); !ok) {
        return fail(ok.error());
    }
    receipt::Claims kept;
    for (std::size_t i = 0; i < claims.files_touched.size(); ++i) {
        // The index in the name starts at 0: a blank third entry is refused as
        // "claims.files_touched[2] is empty".
        auto text = validate_claim_text(fmt::format("files_touched[{}]", i), claims.files_touched[i],
                                        kFileEntryMaxChars, false);
        if (!text) return fail(text.error());
        // Redaction follows validation, so a replacement that changes the length of a text cannot
        // push it over its limit. Slashes are converted first, so the redaction sees the path in
        // its stored form.
        kept.files_touched.push_back(utterance_scan::redact_agent_text(receipt::slash_path(*text)));
    }
    for (std::size_t i = 0; i < claims.out_of_scope.size(); ++i) {
        auto text = validate_claim_text(fmt::format("out_of_scope[{}]", i), claims.out_of_scope[i],
                                        kOutOfScopeMaxChars, false);
        if (!text) return fail(text.error());
        kept.out_of_scope.push_back(utterance_scan::redact_agent_text(*text));
    }
    for (std::size_t i = 0; i < claims.acceptance_evidence.size(); ++i) {
        const auto& entry = claims.acceptance_evidence[i];
        auto criterion = validate_claim_text(fmt::format("acceptance_evidence[{}].criterion", i), entry.criterion,
                                             kCriterionMaxChars, false);
        if (!criterion) return fail(criterion.error());
        // Evidence may run over several lines, while its criterion must stay on one: an LF inside
        // the criterion is refused as U+000A.
        auto evidence = validate_claim_text(fmt::format("acceptance_evidence[{}].evidence", i), entry.evidence,
                                            kEvidenceMaxChars, true);
        if (!evidence) return fail(evidence.error());
        kept.acceptance_evidence.push_back(receipt::AcceptanceEvidence{utterance_scan::redact_agent_text(*criterion),
                                                                       utterance_scan::redact_agent_text(*evidence)});
    }
    // `validate_claim_text` refuses an empty text, so blank notes have to be filtered out before
    // it is called. Notes of just "\r\n" count as not given and cause no error.
    if (claims.notes && !text::trim_unicode(crlf_to_lf(*claims.notes)).empty()) {
        auto notes = validate_claim_text("notes", *claims.notes, kNotesMaxChars, true);
        if (!notes) return fail(notes.error());
        kept.notes = utterance_scan::redact_agent_text(*notes);
    }
    return receipt::serialize_claims(kept);
}

bool is_reserved_session_hint(std::string_view hint) {
    const std::string_view trimmed = text::trim_unicode(hint);
    std::string visible;
    visible.reserve(trimmed.size());
    for (std::size_t pos = 0; pos < trimmed.size();) {
        const auto decoded = text::decode_at(trimmed, pos);
        // Default-ignorable code points are looked for throughout the hint, not just at its ends:
        // "Kestrune-", U+200B, "Receipt" is reduced to "Kestrune-Receipt" and matches once
        // lowercased. Bytes that do not decode are kept, so they still make a hint differ.
        const bool ignorable =
            decoded.valid && u_hasBinaryProperty(static_cast<UChar32>(decoded.value), UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
        if (!ignorable) visible.append(trimmed.substr(pos, decoded.length));
        pos += decoded.length;
    }
    // Removing an ignorable character may expose white space that trimming would have taken.
    return text::to_lower_ascii(text::trim_unicode(visible)) == kReceiptSessionHint;
}

AppError reserved_hint_error() {
    return AppError::invalid(fmt::format("agent_session_hint \"{}\" is reserved for Kestrune receipts",
                                         kReceiptSessionHint));
}

}  // namespace kestrune::services::task_reports
