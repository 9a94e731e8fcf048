// The policy ledger (`policy_ledger`): one row per receipt the policy decided, with the posterior,
// the alert rung, the amount spent, the policy week it is booked in, when it was decided and the
// JSON record of why (policy_ledger_justification.hpp).
//
// Every `decided_at` and `week_start` is stored as UTC RFC 3339 with milliseconds and "Z", so text
// comparison orders them as times; the week queries rely on that. All operations run on the
// caller's thread on the main connection the caller holds through the labelled lock; they take no
// lock of their own. Database failures are AppError Database; refusals are AppError Other.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
class Statement;
}

namespace kestrune::db::queries {

// The alert rung of a decision, in order of escalation. Stored as its text (`rung_text`).
enum class Rung { Annotate, Digest, AskAgent, DeferredUnavailable, Alert, BypassAlert };

// "annotate", "digest", "ask_agent", "deferred_unavailable", "alert", "bypass_alert".
std::string_view rung_text(Rung rung);
// The exact stored text (case-sensitive, untrimmed); any other text fails with
// `unknown policy rung "<text>"`.
Result<Rung> policy_action_from_str(std::string_view text);

// One row as read. `justification_json` is the stored text, unparsed.
struct LedgerEntry {
    std::string receipt_id;
    std::string project_id;
    double posterior = 0.0;
    Rung rung = Rung::Annotate;
    double spent = 0.0;
    std::string week_start;
    std::string decided_at;
    std::string justification_json;
    bool operator==(const LedgerEntry&) const = default;
};

// What a writer passes. `decided_at` may carry any offset; it is stored normalised to UTC
// milliseconds. A writer replacing an existing entry passes that entry's `week_start` so the
// receipt stays booked in the week of its first decision; a new entry leaves it empty and is
// booked in the week of `decided_at`.
struct NewLedgerEntry {
    std::string receipt_id;
    std::string project_id;
    double posterior = 0.0;
    Rung rung = Rung::Annotate;
    double spent = 0.0;
    std::string decided_at;
    std::string justification_json = "{}";
    std::optional<std::string> week_start;
};

// The Monday 00:00:00.000Z that starts the policy week holding an RFC 3339 time (any offset).
// A week start is its own week start. Not RFC 3339: Other
// `decided_at is not an RFC 3339 timestamp ("<text>"): <why>`.
Result<std::string> week_start_of(std::string_view time);

// Writes the receipt's entry, replacing an earlier one whole. Refused before anything is written:
// a posterior outside [0, 1] or NaN ("policy posterior <value> is not a probability"), a
// `decided_at` or `week_start` that is not RFC 3339.
Result<void> insert_ledger_entry(Connection& connection, const NewLedgerEntry& entry);

// The receipt's entry; none when it has none.
Result<std::optional<LedgerEntry>> get_ledger_entry(Connection& connection, std::string_view receipt_id);

// The project's entries decided in the policy week that holds `at` (RFC 3339, any offset), newest
// first. Selected by `decided_at`, not by the stored `week_start`: an entry replaced in a later
// week is listed under the week of its latest decision.
Result<std::vector<LedgerEntry>> list_week_entries(Connection& connection, std::string_view project_id,
                                                   std::string_view at);

struct LedgerEntryWithTask {
    LedgerEntry entry;
    std::string task_id;
    bool operator==(const LedgerEntryWithTask&) const = default;
};
// Every entry of the project with the ticket of its receipt, oldest decision first.
Result<std::vector<LedgerEntryWithTask>> list_ledger_with_tasks(Connection& connection, std::string_view project_id);

// The receipt of the ticket's newest alert that interrupted the developer: a `bypass_alert`
// always counts; an `alert` counts when it named files in a scope notice or was decided before
// justifications carried a rules version. None when no entry counts.
Result<std::optional<std::string>> list_task_alerts(Connection& connection, std::string_view task_id);

// An interruption (rung alert or bypass_alert) of the project decided at or after `since`, or
// booked in the policy week `week` (both canonical texts), as stored: the texts are not checked.
struct InterruptionRow {
    std::string receipt_id;
    std::string week_start;
    std::string decided_at;
    bool operator==(const InterruptionRow&) const = default;
};
Result<std::vector<InterruptionRow>> interruption_rows(Connection& connection, std::string_view project_id,
                                                       std::string_view since, std::string_view week);

// The agent's per-file answers of each project entry whose justification holds them: the receipt
// and the compact JSON text of the `justification.files` object. Entries whose stored text is not
// JSON or holds no such object are left out.
struct JustificationFilesRow {
    std::string receipt_id;
    std::string files_json;
    bool operator==(const JustificationFilesRow&) const = default;
};
Result<std::vector<JustificationFilesRow>> justification_files_rows(Connection& connection,
                                                                    std::string_view project_id);

// The receipt's stored `justification_json` text; none when the receipt has no ledger entry.
Result<std::optional<std::string>> ledger_justification_json(Connection& connection, std::string_view receipt_id);

}  // namespace kestrune::db::queries
