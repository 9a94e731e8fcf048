// The desktop notice of a receipt's alert, and the one the receipt build posts when a new version
// brings a risk action that stands: a title, a body naming the ticket (and, for a risk alert, the
// command that stands), and a tail naming up to three other tickets that carry the same content.
// Built under the caller's hold of the main database lock; the caller posts it after releasing it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}
namespace kestrune::db::queries {
struct TicketReceipt;
}

namespace kestrune::services::policy {

inline constexpr std::string_view kRiskNoticeTitle = "Kestrune: risk action outside the ticket";
inline constexpr std::string_view kScopeNoticeTitle = "Kestrune: scope drift detected";

struct AlertNotice {
    std::string title;
    std::string body;
    std::string tail;  // the part of `body` naming other tickets, or ""
    bool operator==(const AlertNotice&) const = default;
};

// The notice the receipt's alert state calls for: none for an older version, a state that is not
// a scope or risk alert, or a project whose notices are off.
Result<std::optional<AlertNotice>> build_alert_notice(db::Connection& connection, std::string_view receipt_id);

// " (also in a, b)": the other tickets of the receipt's same-content facts, at most three names.
std::string notice_task_facts(db::Connection& connection, const db::queries::TicketReceipt& receipt);

// The command of the risk action that stands after the receipt's verdict; none when nothing
// stands or a read fails.
std::optional<std::string> risk_alert_line(db::Connection& connection, const db::queries::TicketReceipt& receipt);

// After a build stored a receipt: the risk notice when its bypass alert is due. Never fails;
// failures are logged ("bypass alert notice not read").
std::optional<AlertNotice> notify_bypass_alert(db::Connection& connection, const db::queries::TicketReceipt& receipt);

// Installs the bypass notice into the receipt build's follow-up seams; the judgement's boot step
// later replaces the whole set with one that keeps this notice and adds its on-new-version
// follow-up.
void install_policy_followups();

}  // namespace kestrune::services::policy
