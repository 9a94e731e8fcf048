// What follows a stored receipt version, owned by the policy and the judgement, which sit above the
// receipts: the bypass alert notice (read under the locks, shown after they are released) and the
// judgement and policy follow-up of a new version. Boot installs both; until then (and in a state
// that never installs them) each does nothing (no notice, no follow-up) and says so once at DEBUG
// ("not built", field `seam`). Installing replaces the whole set; an empty member keeps its
// stand-in. Any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "services/receipt/receipt_types.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::receipt {

struct ReceiptBuildContext;

struct BypassNotice {
    std::string title;
    std::string body;
};

struct RunFollowups {
    // Runs on the build's locked main connection; its own failures are logged there and give none.
    std::function<std::optional<BypassNotice>(db::Connection&, const TicketReceipt&)> notify_bypass_alert;
    // Runs with no lock held; takes the database lock itself.
    std::function<void(const ReceiptBuildContext&, const TicketReceipt&)> on_new_version;
};

void install_run_followups(RunFollowups followups);

// The bypass notice of a stored receipt (none before the policy installs it).
std::optional<BypassNotice> notify_bypass_alert(db::Connection& connection, const TicketReceipt& receipt);
// The judgement and policy follow-up of a new version (nothing before the judgement installs it).
void on_new_version(const ReceiptBuildContext& context, const TicketReceipt& receipt);

}  // namespace kestrune::services::receipt
