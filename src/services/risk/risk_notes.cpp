/*
 * Validates one dismissal note, stores it, then prunes the same project's expired rows. Span
 * length, timestamp, id and task lookup are settled before the savepoint opens, so a failure there
 * has nothing to undo. Once it is open, an error returns without reaching release().
 */
#include "services/risk/risk_notes.hpp"

#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/queries/risk_notes.hpp"
#include "db/row_id.hpp"
#include "db/savepoint.hpp"
#include "util/time.hpp"

namespace kestrune::services::risk {

Result<std::string> insert_risk_scan_note(db::Connection& connection, const NewRiskScanNote& note, RiskNoteReason reason,
                                          std::string_view span, util::time::Clock::time_point now) {
    // The size counts bytes: 200 passes, while 67 three-byte characters make 201 and are refused.
    if (span.size() > kRiskNoteSpanLimit) {
        return fail(AppError::invalid(
            fmt::format("risk scan note span is {} bytes; the limit is {}", span.size(), kRiskNoteSpanLimit)));
    }
    auto ts = db::parse_rfc3339_field("risk_scan_note.ts", note.ts);
    if (!ts) return fail(ts.error());
    // The pruning cut-off below goes through the same formatter, so both times are written in one
    // shape.
    const std::string stored_ts =
        util::time::format_rfc3339_millis(std::chrono::time_point_cast<util::time::Clock::duration>(ts->utc));

    auto id = db::new_row_id(connection);
    if (!id) return fail(id.error());
    // Stays empty when the note names no task or the task is gone; a failed lookup aborts the
    // insert instead.
    std::optional<std::string> task;
    if (note.task_id_at_call) {
        auto exists = db::queries::task_exists(connection, *note.task_id_at_call);
        if (!exists) return fail(exists.error());
        if (*exists) task = std::string(*note.task_id_at_call);
    }

    auto savepoint = db::Savepoint::begin(connection, "risk_scan_note_insert");
    if (!savepoint) return fail(savepoint.error());
    const db::queries::RiskScanNoteRow row{*id, std::string(note.project_id), std::string(note.session_id), task,
                                           std::string(risk_note_reason_label(reason)), std::string(span), stored_ts};
    if (auto inserted = db::queries::insert_risk_scan_note_row(connection, row); !inserted) return fail(inserted.error());
    const std::string cutoff = util::time::format_rfc3339_millis(now - kRiskNoteRetention);
    if (auto pruned = db::queries::prune_risk_scan_notes(connection, note.project_id, cutoff); !pruned) {
        return fail(pruned.error());
    }
    if (auto released = savepoint->release(); !released) return fail(released.error());
    // The row took a copy of the id, so moving it out here is fine.
    return std::move(*id);
}

}  // namespace kestrune::services::risk
