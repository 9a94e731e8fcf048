/*
 * Gives the scan stages a shared path filter and preview reader, and cleans each finished item.
 * Previews hold the text as read, or nothing for a sensitive path, so secrets inside ordinary
 * files stay in an item until scrub_scan_item runs on it. That step handles the title as plain
 * text and the content as parsed JSON, adding both to the item's one redaction tally.
 */
#include "services/scan/scan_previews.hpp"

#include <nlohmann/json.hpp>

#include "services/monitor/agent_artifacts.hpp"
#include "services/redaction/upload_hygiene.hpp"
#include "services/redaction/upload_paths.hpp"
#include "services/scan/scan_files.hpp"
#include "services/scan/scan_paths.hpp"

namespace kestrune::services::scan {

namespace {

// Replaces `text` by its scrubbed form, adding what was replaced to `counts`; tells whether
// anything was replaced.
bool scrub_in_place(std::string& text, redaction::Redactions& counts) {
    auto scrubbed = redaction::scrub_for_upload(text);
    if (!scrubbed.changed()) return false;
    // Counts are added, not assigned, because one map collects them across the title and every
    // string of the content. They are read before into_text consumes the result.
    for (const auto& [rule, count] : scrubbed.redactions()) counts[rule] += count;
    text = std::move(scrubbed).into_text();
    return true;
}

// Recurses per level: an item's content is a small object the stages built.
bool scrub_json_in_place(nlohmann::json& value, redaction::Redactions& counts) {
    if (value.is_string()) return scrub_in_place(value.get_ref<std::string&>(), counts);
    bool changed = false;
    if (value.is_array()) {
        // The recursive call stands left of ||, so elements after the first changed one are still
        // scrubbed.
        for (auto& element : value) changed = scrub_json_in_place(element, counts) || changed;
        return changed;
    }
    if (!value.is_object()) return false;
    bool name_changed = false;
    for (auto& [name, member] : value.items()) {
        changed = scrub_json_in_place(member, counts) || changed;
        // An object's keys cannot be edited in place, so this pass scrubs a copy just to count and
        // detect changes; the rebuild below does the renaming.
        std::string key = name;
        name_changed = scrub_in_place(key, counts) || name_changed;
    }
    if (name_changed) {
        nlohmann::json renamed = nlohmann::json::object();
        // The names were counted in the first pass; this throwaway map keeps a name with one
        // replacement from being counted as two.
        redaction::Redactions counted_already;
        for (auto& [name, member] : value.items()) {
            std::string key = name;
            scrub_in_place(key, counted_already);
            renamed[std::move(key)] = std::move(member);
        }
        value = std::move(renamed);
    }
    return changed || name_changed;
}

}  // namespace

bool is_skipped_scan_path(std::string_view relative_path, const IgnoredNames& ignored, ArtifactPatterns extra) {
    return is_ignored_scan_path(relative_path, ignored) || monitor::is_agent_artifact_path(relative_path, extra);
}

std::string stored_preview(std::string_view relative_path, std::string_view text) {
    if (redaction::is_sensitive_upload_path(relative_path)) return {};
    return std::string(text);
}

std::string file_preview(const std::filesystem::path& root, const std::filesystem::path& path,
                         std::string_view relative_path, std::size_t limit) {
    // A file that holds secrets by nature is never opened.
    if (redaction::is_sensitive_upload_path(relative_path)) return {};
    return stored_preview(relative_path, read_text_capped(root, path, limit));
}

void scrub_scan_item(ScanItem& item) {
    scrub_in_place(item.title, item.redactions);
    // With exceptions off, malformed text yields a discarded value, which leads to the plain-text
    // scrub.
    nlohmann::json content = nlohmann::json::parse(item.content, nullptr, /*allow_exceptions=*/false);
    if (content.is_discarded()) {
        scrub_in_place(item.content, item.redactions);
        return;
    }
    // The stages' own compact form: members in byte order, a stray invalid byte replaced.
    if (scrub_json_in_place(content, item.redactions)) item.content = content.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace kestrune::services::scan
