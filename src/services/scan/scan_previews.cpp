#include "services/scan/scan_previews.hpp"

#include "services/monitor/agent_artifacts.hpp"
#include "services/redaction/upload_hygiene.hpp"
#include "services/redaction/upload_paths.hpp"
#include "services/scan/scan_files.hpp"
#include "services/scan/scan_paths.hpp"

namespace kestrune::services::scan {

bool is_skipped_scan_path(std::string_view relative_path, const IgnoredNames& ignored, ArtifactPatterns extra) {
    return is_ignored_scan_path(relative_path, ignored) || monitor::is_agent_artifact_path(relative_path, extra);
}

std::string stored_preview(std::string_view relative_path, std::string_view text) {
    if (redaction::is_sensitive_upload_path(relative_path)) return {};
    return redaction::scrub_for_upload(text).into_text();
}

std::string scrubbed_preview(const std::filesystem::path& root, const std::filesystem::path& path,
                             std::string_view relative_path, std::size_t limit) {
    // A file that holds secrets by nature is never opened.
    if (redaction::is_sensitive_upload_path(relative_path)) return {};
    return stored_preview(relative_path, read_text_capped(root, path, limit));
}

}  // namespace kestrune::services::scan
