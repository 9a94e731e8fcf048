// The desktop notice a stored judgement outcome calls for, and its posting.
//
// The storing step decides the notice while it still holds the main database lock
// (`notice_after_check`), releases the lock, then posts what it decided (`post_alert_notices`).
// A scope notice is given only while the ticket's scope alert still has files to name (the claim is
// recorded in the ledger as it is made); a risk notice only when the receipt's bypass alert is due.
// Posting sends plain text: the body is capped, and the desktop layer escapes markup.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "services/policy/notices_alert.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::judgement {

using policy::AlertNotice;

// Characters of a notice body posted as they are; a longer body is cut there and ends in "…".
inline constexpr std::size_t kNoticeBodyCap = 300;

// The scope notice to post for a notice `build_alert_notice` built with the scope title: its head,
// ": ", the files the ticket's scope alert still has to name, then its tail. None when nothing is
// left to name; failures are logged ("scope alert not claimed") and give none.
std::optional<AlertNotice> scope_alert_notice(db::Connection& connection, std::string_view receipt_id,
                                              const AlertNotice& built);

// After a check row was written: the notice to post, or none. `changed` false (the write changed
// nothing) gives none. Never fails; failures are logged ("zerk alert notice not read",
// "bypass alert not claimed"). The caller holds the main database lock.
std::optional<AlertNotice> notice_after_check(db::Connection& connection, std::string_view receipt_id, bool changed);

// Shows one alert notification through the process-wide alert notifier: the title, and the body as
// valid UTF-8 cut to `kNoticeBodyCap` characters. Never call while holding the database lock. With
// no notifier installed nothing is shown.
void post_alert_notification(std::string_view title, std::string_view body);

// Posts the notice, if any, with `post_alert_notification`.
void post_alert_notices(const std::optional<AlertNotice>& notice);

}  // namespace kestrune::services::judgement
