// Ticket-less risk notices: when an agent performs a risk action in a session bound to no ticket,
// the developer is told on the desktop, at most three times per project in any 24 hours; then one
// summary stands for the burst and later actions are recorded as held back until fewer than three
// shown notices remain in the window. Every decision is stored, shown or not.
//
// Runs on the caller's connection under the caller's database lock and only collects the
// notifications; the caller shows them (`show_notifications`) after releasing the lock. Whether
// the project wants notifications at all is the caller's to check first. An unreadable count
// leads to a notification, never to silence.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "services/risk/alert_notifier.hpp"
#include "util/time.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::risk {

inline constexpr std::string_view kTicketlessTitle = "Kestrune: risk action in a session with no ticket";
inline constexpr std::string_view kTicketlessSummaryTitle = "Kestrune: more risk actions in sessions with no ticket";
inline constexpr std::string_view kTicketlessSummaryBody = "Open the Drift tab.";
// Shown notices per project and window before the summary takes over.
inline constexpr int kTicketlessShownPerWindow = 3;
inline constexpr std::chrono::hours kTicketlessWindow{24};

using NowFn = std::function<util::time::Clock::time_point()>;

// One decision per span (the stored, redacted text of the risk action), in order; the clock is
// read afresh for each, so the spans of one call can pass from notices to the summary.
std::vector<Notification> record_ticketless_notices(db::Connection& connection, std::string_view project_id,
                                                    const std::vector<std::string>& spans,
                                                    const NowFn& now = util::time::Clock::now);

}  // namespace kestrune::services::risk
