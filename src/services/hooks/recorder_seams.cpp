/*
 * Forwards the recorder's work to the risk, utterance, receipt and database code and reshapes the
 * answers into the types of this namespace. The functions share no state and work on the
 * connection or text passed in. Both notice functions read the project's notice setting, but
 * record_test_triggers stores its rows before that and ticketless_risk_notices after. Failed
 * writes of triggers and risk notes are logged at debug level and skipped, while
 * open_intent_ticket hands a failure to its caller.
 */
#include "services/hooks/recorder_seams.hpp"

#include <algorithm>
#include <filesystem>

#include "db/queries/hook_triggers.hpp"
#include "db/queries/work_intents_open.hpp"
#include "logging/log.hpp"
#include "services/hooks/test_triggers.hpp"
#include "services/receipt/late.hpp"
#include "services/risk/risk_notes.hpp"
#include "services/risk/risk_scan.hpp"
#include "services/risk/ticketless_notices.hpp"
#include "services/utterance_scan/command_split.hpp"
#include "services/utterance_scan/path_mentions.hpp"
#include "services/utterance_scan/text_utterances.hpp"
#include "services/utterance_scan/utterance_redact.hpp"
#include "util/text.hpp"

namespace kestrune::services::hooks {

namespace {

constexpr std::string_view kNoticeTarget = "kestrune_lib::api::handlers::hook_recorder::notice";
constexpr std::string_view kTriggerTarget = "kestrune_lib::api::handlers::hook_recorder::trigger";
constexpr std::string_view kRiskNoteTarget = "kestrune_lib::api::handlers::hook_recorder::risk_note";

// An unreadable setting must not silence a notice.
bool notices_enabled(db::Connection& connection, std::string_view project_id) {
    auto enabled = db::queries::project_notices_enabled(connection, project_id);
    if (enabled) return *enabled;
    logging::warn(kNoticeTarget, "hook recorder: notify setting unavailable, notifying",
                  {{"error", enabled.error().to_string()}});
    return true;
}

// Any kind other than Deleted maps to TestWeakened, so a further TestFindingKind would be stored
// as weakened unless it gets a branch here and in record_test_triggers, which groups the paths by
// the same test.
db::queries::HookTriggerKind trigger_kind(TestFindingKind kind) {
    return kind == TestFindingKind::Deleted ? db::queries::HookTriggerKind::TestDeleted
                                            : db::queries::HookTriggerKind::TestWeakened;
}

// One notice per non-empty group: a single path names itself, several are counted; `suffix`
// (the call's ticket, or nothing) ends the body.
std::optional<Notification> test_change_notice(std::string_view word, const std::vector<std::string>& paths,
                                               std::string_view suffix) {
    if (paths.empty()) return std::nullopt;
    if (paths.size() == 1) {
        return Notification{"Kestrune: test " + std::string(word) + " by the agent", paths.front() + std::string(suffix)};
    }
    // At least two paths are left here, so the subtraction cannot wrap. Three deleted tests
    // starting with tests/a.py and the suffix " (Login)" give the body "3 tests deleted:
    // tests/a.py and 2 more (Login)".
    return Notification{"Kestrune: tests " + std::string(word) + " by the agent",
                        std::to_string(paths.size()) + " tests " + std::string(word) + ": " + paths.front() + " and " +
                            std::to_string(paths.size() - 1) + " more" + std::string(suffix)};
}

// " (<ticket name>)" when the call has a ticket whose row can be read; an unreadable one only
// costs the notice its name.
std::string ticket_suffix(db::Connection& connection, std::optional<std::string_view> ticket) {
    if (!ticket) return {};
    auto name = db::queries::ticket_name(connection, *ticket);
    // Covers a failed read and a lookup that found no name alike, which is what lets the line
    // below dereference twice.
    if (!name || !*name) return {};
    return " (" + **name + ")";
}

// Folders compare as the file system resolves them, exactly (case-sensitive components).
std::string folder_key(std::string_view folder) {
    std::error_code error;
    const auto canonical = std::filesystem::canonical(std::filesystem::path(folder), error);
    // canonical needs the folder to exist and follows symbolic links. When it fails, the key is
    // the given text tidied without the disk: "/w/a/../b" becomes "/w/b".
    return error ? std::filesystem::path(folder).lexically_normal().string() : canonical.string();
}

}  // namespace

std::string redact_utterance(std::string_view text) { return utterance_scan::redact_utterance(text, false); }

CommandRiskScan scan_command_risk(std::string_view command, const ProjectRootPaths& roots) {
    // Captures roots by reference, so the function must not be kept beyond this call.
    const risk::RootFolders root_folders = [&roots] { return std::vector<std::string>{roots.canonical}; };
    const utterance_scan::UtteranceRedactor redact = [](std::string_view text, bool force_digest) {
        return utterance_scan::redact_utterance(text, force_digest);
    };
    risk::RiskScanResult result = risk::scan_shell_command_risk(risk::cut_command_for_scan(command), root_folders, redact);
    CommandRiskScan scan;
    for (auto& risky : result.risky) {
        // The cut flag travels with the risk actions alone; a dismissed span is cut when
        // record_risk_scan_note stores it.
        scan.risk_actions.push_back({db::queries::UtteranceClass::RiskAction, std::move(risky.span), risky.span_cut});
    }
    for (auto& dismissed : result.dismissed) scan.units.push_back({dismissed.reason, std::move(dismissed.span)});
    return scan;
}

std::size_t nonblank_command_segments(std::string_view command) {
    const std::string normalised = utterance_scan::normalize_command_text(command);
    const auto segments = utterance_scan::trimmed_segments(normalised);
    // "a && b" is split at both '&', which leaves a blank piece between the commands; leaving
    // blanks out makes the count 2.
    return static_cast<std::size_t>(
        std::count_if(segments.begin(), segments.end(), [](std::string_view s) { return !s.empty(); }));
}

std::vector<ScannedSpan> scan_hook_utterances(std::string_view text) {
    std::vector<ScannedSpan> spans;
    for (auto& candidate : utterance_scan::scan_text_utterances(text)) {
        spans.push_back({candidate.utterance_class, std::move(candidate.span), candidate.span_cut});
    }
    return spans;
}

std::vector<std::string> find_path_mentions(std::string_view text, const std::vector<std::string>& known_paths) {
    return utterance_scan::find_path_mentions(text, known_paths);
}

// tool_call_test_triggers takes the delete targets of shell calls from here as candidates, which
// it then checks against HEAD and the disk.
std::vector<std::string> deleted_paths_in_command(std::string_view command) {
    return risk::deleted_paths_in_command(command);
}

bool rewrites_with_git(std::string_view command) { return risk::rewrites_with_git(command); }

bool commits_with_git(std::string_view command) { return risk::commits_with_git(command); }

// An intent declared in the event's folder or below it matches; once any intent names its
// folder, intents without one are never chosen.
Result<std::optional<std::string>> open_intent_ticket(db::Connection& connection, std::string_view project_id,
                                                      std::string_view session_id, std::string_view ts,
                                                      std::optional<std::string_view> folder) {
    auto intents = db::queries::list_work_intents_open_at(connection, project_id, session_id, ts);
    if (!intents) return fail(intents.error());
    if (intents->empty()) return std::optional<std::string>{};
    const bool any_folder = std::any_of(intents->begin(), intents->end(), [](const auto& i) { return i.cwd.has_value(); });
    // Without a folder to compare, or with no intent naming one, the first intent in the query's
    // order decides.
    if (!folder || !any_folder) return std::optional<std::string>{intents->front().task_id};
    const std::string event_key = folder_key(*folder);
    for (const auto& intent : *intents) {
        if (!intent.cwd) continue;
        const std::string key = folder_key(*intent.cwd);
        // The character after the shared prefix must be a separator: for the event folder
        // "/w/app", "/w/app/ui" has '/' at index 6 and matches, while "/w/app2" has '2' there and
        // does not. An event folder of "/" already ends in the separator. An intent declared in a
        // parent of the event's folder does not match.
        if (key == event_key || (key.starts_with(event_key) && key.size() > event_key.size() &&
                                 (event_key.ends_with('/') || key[event_key.size()] == '/'))) {
            // The first match in the query's order is taken, even if a later intent names the
            // exact folder.
            return std::optional<std::string>{intent.task_id};
        }
    }
    // Some intent names a folder but none fits: the answer is no ticket, not the first intent and
    // not an error.
    return std::optional<std::string>{};
}

std::vector<Notification> ticketless_risk_notices(db::Connection& connection, std::string_view project_id,
                                                  const std::vector<std::string>& spans) {
    // The spans are tested first, which spares a settings read for a call without risks. With
    // notices off, the notice rows are not recorded either.
    if (spans.empty() || !notices_enabled(connection, project_id)) return {};
    return risk::record_ticketless_notices(connection, project_id, spans);
}

std::vector<Notification> record_test_triggers(db::Connection& connection, std::string_view project_id,
                                               std::string_view session_id, std::optional<std::string_view> ticket,
                                               std::string_view ts, const std::vector<TestFileFinding>& findings) {
    std::vector<const TestFileFinding*> inserted;
    for (const TestFileFinding& finding : findings) {
        db::queries::NewHookTrigger trigger{project_id, session_id,       finding.path, finding.blob_oid,
                                            finding.detail, ts, ticket, trigger_kind(finding.kind)};
        auto stored = db::queries::insert_hook_trigger(connection, trigger);
        if (!stored) {
            logging::debug(kTriggerTarget, "hook recorder: trigger dropped", {{"error", stored.error().to_string()}});
            continue;
        }
        // A false answer means the row was not new, so a finding reported before raises no second
        // notice.
        if (*stored) inserted.push_back(&finding);
    }
    // The triggers are stored by now whatever the setting says; with notices off they are left
    // unmarked.
    if (inserted.empty() || !notices_enabled(connection, project_id)) return {};
    std::vector<std::string> deleted;
    std::vector<std::string> weakened;
    for (const TestFileFinding* finding : inserted) {
        // Marking comes before the notice is handed out, and a failure to mark is logged without
        // holding the notice back.
        if (auto marked = db::queries::mark_hook_trigger_notified(connection, project_id, trigger_kind(finding->kind),
                                                                   finding->path, finding->blob_oid);
            !marked) {
            logging::debug(kTriggerTarget, "hook recorder: trigger notice not marked", {{"error", marked.error().to_string()}});
        }
        (finding->kind == TestFindingKind::Deleted ? deleted : weakened).push_back(finding->path);
    }
    // Read once for both notices, after the early return, so a call with nothing to show costs no
    // ticket lookup.
    const std::string suffix = ticket_suffix(connection, ticket);
    std::vector<Notification> notices;
    if (auto notice = test_change_notice("deleted", deleted, suffix)) notices.push_back(std::move(*notice));
    if (auto notice = test_change_notice("weakened", weakened, suffix)) notices.push_back(std::move(*notice));
    return notices;
}

void record_risk_scan_note(db::Connection& connection, std::string_view project_id, std::string_view session_id,
                           std::optional<std::string_view> ticket, std::string_view ts, const RiskyUnit& unit) {
    const risk::NewRiskScanNote note{project_id, session_id, ts, ticket};
    // The limit is applied on a character boundary so that a multi-byte character is not stored in
    // half. The view points into unit.span, which outlives the insert.
    const std::string_view span = util::text::cut_at_char_boundary(unit.span, risk::kRiskNoteSpanLimit);
    if (auto stored = risk::insert_risk_scan_note(connection, note, unit.reason, span); !stored) {
        logging::debug(kRiskNoteTarget, "hook recorder: risk note dropped", {{"error", stored.error().to_string()}});
    }
}

void queue_late_receipt(db::Connection& connection, std::string_view project_id, std::string_view ticket_id,
                        std::string_view evidence) {
    receipt::queue_late_receipt(connection, project_id, ticket_id, evidence);
}

}  // namespace kestrune::services::hooks
