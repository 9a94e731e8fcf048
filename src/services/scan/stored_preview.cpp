/*
 * Blanks the text of a file at a sensitive path and passes any other text through the upload
 * scrub, dropping the replacement counts.
 */
#include "services/scan/stored_preview.hpp"

#include "services/redaction/upload_hygiene.hpp"
#include "services/redaction/upload_paths.hpp"

namespace kestrune::services::scan {

std::string stored_preview(std::string_view relative_path, std::string_view text) {
    if (redaction::is_sensitive_upload_path(relative_path)) return {};
    return redaction::scrub_for_upload(text).into_text();
}

}  // namespace kestrune::services::scan
