/*
 * Decides for a series of risk actions which become desktop notices, stores each outcome and
 * returns the notifications to show. An action is judged by what the database holds for the
 * window, and its outcome is written before the next one is judged. The database is thus the only
 * memory, and actions of one call count against each other like those of earlier calls. Database
 * failures are logged and do not stop the loop.
 */
#include "services/risk/ticketless_notices.hpp"

#include "db/connection.hpp"
#include "db/queries/risk_notes.hpp"
#include "db/row_id.hpp"
#include "logging/log.hpp"

namespace kestrune::services::risk {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::api::handlers::hook_recorder::notice";

enum class Decision { Show, Summary, HoldBack };

Decision decide(db::Connection& connection, std::string_view project_id, const std::string& since) {
    auto totals = db::queries::ticketless_notice_totals_since(connection, project_id, since);
    if (!totals) {
        logging::warn(kTarget, "hook recorder: ticket-less notice window unavailable, notifying",
                      {{"error", totals.error().to_string()}});
        return Decision::Show;
    }
    if (totals->shown < kTicketlessShownPerWindow) return Decision::Show;
    auto summarised = db::queries::summary_notice_recorded(connection, project_id, since);
    if (!summarised) {
        logging::warn(kTarget, "hook recorder: ticket-less summary state unavailable, notifying",
                      {{"error", summarised.error().to_string()}});
        // Not knowing may repeat a summary, whereas holding back could leave the burst without
        // one.
        return Decision::Summary;
    }
    return *summarised ? Decision::HoldBack : Decision::Summary;
}

Result<void> store(db::Connection& connection, std::string_view project_id, const std::string& raised_at,
                   Decision decision) {
    auto id = db::new_row_id(connection);
    if (!id) return fail(id.error());
    if (decision == Decision::Summary) {
        return db::queries::insert_ticketless_summary_notice(connection, *id, project_id, raised_at);
    }
    // A held back action gets a row too, with the last argument false.
    return db::queries::insert_ticketless_notice(connection, *id, project_id, raised_at, decision == Decision::Show);
}

}  // namespace

std::vector<Notification> record_ticketless_notices(db::Connection& connection, std::string_view project_id,
                                                    const std::vector<std::string>& spans, const NowFn& now) {
    std::vector<Notification> notifications;
    for (const auto& span : spans) {
        const auto at = now();
        const std::string raised_at = util::time::format_rfc3339_millis(at);
        // Taken from the same clock reading as `raised_at`, so the window is exactly 24 hours
        // long.
        const std::string since = util::time::format_rfc3339_millis(at - kTicketlessWindow);
        const Decision decision = decide(connection, project_id, since);
        // A failed store does not take the decision back: the notification still goes out, but the
        // next span is judged without this row.
        if (auto stored = store(connection, project_id, raised_at, decision); !stored) {
            logging::warn(kTarget, "hook recorder: ticket-less notice count not stored", {{"error", stored.error().to_string()}});
        }
        if (decision == Decision::Show) notifications.push_back({std::string(kTicketlessTitle), span});
        else if (decision == Decision::Summary) {
            // HoldBack matches neither branch, so the result can be shorter than `spans`, or
            // empty.
            notifications.push_back({std::string(kTicketlessSummaryTitle), std::string(kTicketlessSummaryBody)});
        }
    }
    return notifications;
}

}  // namespace kestrune::services::risk
