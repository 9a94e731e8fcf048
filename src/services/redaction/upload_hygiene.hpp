// Upload hygiene: the last step before project text or files leave the machine. Every text is
// secret-redacted and then loses address passwords and bearer credentials; files on refused or
// sensitive paths are left out. Pure functions, safe on any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "services/redaction/redaction_outcome.hpp"
#include "services/redaction/rule_scan.hpp"

namespace kestrune::services::redaction {

inline constexpr std::string_view kUploadHygieneLogTarget = "kestrune_lib::services::upload_hygiene";

// `redact_secrets`, then the upload rules (`url_userinfo_password`, `bearer_token`) and the
// credential masks (credential_masks.hpp: an Authorization header whatever its scheme) on its
// result; their counts join the same map; then all three tables over the text's decoded forms
// (decoded_forms.hpp). Borrows `text` (see RedactionOutcome).
RedactionOutcome scrub_for_upload(std::string_view text);

// A file ready to upload: the cleaned relative path, the scrubbed content (always owned) and what
// the scrub replaced.
struct UploadFile {
    std::string path;
    std::string content;
    Redactions redactions;
};

// None when the path is refused by `clean_rel_path` or is sensitive.
std::optional<UploadFile> hygienic_upload_file(std::string_view path, std::string_view content);

// Names of one caller's upload: its feature (for the log) and the members of each file object.
struct SnippetShape {
    std::string_view feature;
    std::string_view path_key;
    std::string_view content_key;
};

// One file of an upload's list: an object with the cleaned path and the scrubbed content under the
// caller's member names, or none for a refused file (the caller leaves it out and goes on). A
// content that lost anything is logged at debug level with the rule counts, never the text.
std::optional<nlohmann::ordered_json> redact_upload_snippet(const SnippetShape& shape, std::string_view path,
                                                            std::string_view content);

// The upload rules as written, and compiled once on first use.
std::span<const RuleSpec> upload_rules();
const std::vector<CompiledRule>& compiled_upload_rules();

}  // namespace kestrune::services::redaction
