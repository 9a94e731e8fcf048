/*
 * Prepares project text for leaving the machine. A file goes through the steps from the outside
 * in: the snippet call asks for a clean upload file, which first has its path cleaned and judged,
 * and only an accepted path gets its content scrubbed. Scrubbing runs three compiled rule tables
 * over the text, and the replacement counts travel with the result up to the debug log. The tables
 * are function-local statics, built on first use and then shared by all callers.
 */
#include "services/redaction/upload_hygiene.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "logging/log.hpp"
#include "services/redaction/code_values.hpp"
#include "services/redaction/credential_masks.hpp"
#include "services/redaction/decoded_forms.hpp"
#include "services/redaction/rule_starts.hpp"
#include "services/redaction/secret_rules.hpp"
#include "services/redaction/upload_paths.hpp"

namespace kestrune::services::redaction {

namespace {

// Group 1 is the one capture group in each pattern below: the password in an address, or the token
// after the word "bearer".
constexpr int kFirst[] = {1};

constexpr RuleScanSpec kUrlUserinfoPassword[] = {{
    R"rx(\b[A-Za-z][A-Za-z0-9+.-]*://[^\s:/@"'\[]+:([^\s"'/?#]+)@)rx",
    // Every start inside one scheme run shares its end and all that follows: when the first one
    // fails, the run is skipped.
    R"rx(\b[A-Za-z][A-Za-z0-9+.-]*+(*SKIP)://[^\s:/@"'\[]++:([^\s"'/?#]+)@)rx",
    kFirst}};
// The minimum of 16 characters keeps ordinary prose such as "bearer of news" from matching.
constexpr RuleScanSpec kBearerToken[] = {{R"rx((?i)\bbearer[ \t]+([A-Za-z0-9._~+/=-]{16,}))rx", {}, kFirst}};

constexpr std::array<RuleSpec, 2> kUploadRules = {{
    {.name = "url_userinfo_password",
     .scans = kUrlUserinfoPassword,
     .accepts = &is_literal_password,
     .find_starts = url_userinfo_starts},
    {"bearer_token", kBearerToken},
}};

const RuleTableLog& upload_rules_log() {
    static const RuleTableLog log{kUploadHygieneLogTarget, "upload_hygiene: upload rule failed to compile, skipped",
                                  "upload_hygiene: upload rule gave up on a text, the whole text is withheld"};
    return log;
}

std::string redactions_debug_form(const Redactions& redactions) {
    std::string out = "{";
    for (const auto& [name, count] : redactions) {
        // Only the opening brace is there before the first entry, so a size above 1 means a comma
        // is due.
        if (out.size() > 1) out += ", ";
        out += '"' + name + "\": " + std::to_string(count);
    }
    return out + "}";
}

}  // namespace

std::span<const RuleSpec> upload_rules() { return kUploadRules; }

const std::vector<CompiledRule>& compiled_upload_rules() {
    static const std::vector<CompiledRule> rules = compile_rule_table(kUploadRules, upload_rules_log());
    return rules;
}

RedactionOutcome scrub_for_upload(std::string_view text) {
    // Stored text has met the credential masks, so what leaves the machine does too.
    const RuleTable tables[] = {{&compiled_redaction_rules(), &redaction_rules_log()},
                                {&compiled_upload_rules(), &upload_rules_log()},
                                {&compiled_credential_masks(), &credential_masks_log()}};
    // The same list serves the text as it stands and its decoded forms, so an encoded credential
    // meets the same rules as a plain one.
    return redact_with_decoded_forms(text, tables, tables);
}

std::optional<UploadFile> hygienic_upload_file(std::string_view path, std::string_view content) {
    auto cleaned = clean_rel_path(path);
    // The sensitivity test sees the cleaned path, and a refusal here comes before any work on the
    // content.
    if (!cleaned || is_sensitive_upload_path(*cleaned)) return std::nullopt;
    RedactionOutcome scrubbed = scrub_for_upload(content);
    // The counts must be taken before `into_text`, which consumes the outcome.
    Redactions redactions = scrubbed.redactions();
    return UploadFile{std::move(*cleaned), std::move(scrubbed).into_text(), std::move(redactions)};
}

std::optional<nlohmann::ordered_json> redact_upload_snippet(const SnippetShape& shape, std::string_view path,
                                                            std::string_view content) {
    auto file = hygienic_upload_file(path, content);
    if (!file) return std::nullopt;
    if (!file->redactions.empty()) {
        logging::debug(kUploadHygieneLogTarget, "upload snippet redacted",
                       {{"feature", shape.feature}, {"redactions", redactions_debug_form(file->redactions)}});
    }
    // An ordered object keeps insertion order, so the path member is written ahead of the content.
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object[std::string(shape.path_key)] = std::move(file->path);
    object[std::string(shape.content_key)] = std::move(file->content);
    return object;
}

}  // namespace kestrune::services::redaction
