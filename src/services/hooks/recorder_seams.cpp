#include "services/hooks/recorder_seams.hpp"

#include "logging/log.hpp"
#include "services/hooks/test_triggers.hpp"
#include "services/redaction/redact_secrets.hpp"
#include "util/text.hpp"

namespace kestrune::services::hooks {

std::string redact_utterance(std::string_view text) { return redaction::redact_secrets(text).into_text(); }

CommandRiskScan scan_command_risk(std::string_view, const ProjectRootPaths&) { return {}; }

std::size_t nonblank_command_segments(std::string_view command) {
    return util::text::trim_unicode(command).empty() ? 0 : 1;
}

std::vector<ScannedSpan> scan_hook_utterances(std::string_view) { return {}; }

std::vector<std::string> find_path_mentions(std::string_view, const std::vector<std::string>&) { return {}; }

std::vector<std::string> deleted_paths_in_command(std::string_view) { return {}; }

Result<std::optional<std::string>> open_intent_ticket(db::Connection&, std::string_view, std::string_view,
                                                      std::string_view, std::optional<std::string_view>) {
    return std::optional<std::string>{};
}

std::vector<Notification> ticketless_risk_notices(db::Connection&, std::string_view, const std::vector<std::string>&) {
    return {};
}

std::vector<Notification> record_test_triggers(db::Connection&, std::string_view, std::string_view,
                                               std::optional<std::string_view>, std::string_view,
                                               const std::vector<TestFileFinding>&) {
    return {};
}

void record_risk_scan_note(db::Connection&, std::string_view, std::string_view, std::optional<std::string_view>,
                           std::string_view, const RiskyUnit&) {}

void queue_late_receipt(db::Connection&, std::string_view, std::string_view) {}

void show_notifications(const std::vector<Notification>& notifications) {
    for (const auto& notification : notifications) {
        logging::info("kestrune_lib::services::hooks", "desktop notification", {{"title", notification.title}});
    }
}

}  // namespace kestrune::services::hooks
