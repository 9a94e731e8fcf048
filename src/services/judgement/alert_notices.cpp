#include "services/judgement/alert_notices.hpp"

#include <fmt/format.h>

#include "db/queries/receipts.hpp"
#include "logging/log.hpp"
#include "services/judgement/zerk_settings.hpp"
#include "services/policy/decide.hpp"
#include "services/policy/notices.hpp"
#include "services/risk/alert_notifier.hpp"
#include "util/text.hpp"

namespace kestrune::services::judgement {

namespace {

constexpr std::string_view kNotifyTarget = "kestrune_lib::services::receipt::zerk::notify";
constexpr std::string_view kCheckTarget = "kestrune_lib::services::receipt::zerk::check";

// A scope notice's body is rebuilt around its tail; a body that does not end with it is all head.
std::string_view head_of(const AlertNotice& notice) {
    std::string_view body = notice.body;
    if (body.ends_with(notice.tail)) body.remove_suffix(notice.tail.size());
    return body;
}

// Whether the receipt's risk notice is due now. The bypass test records the alert in the ledger, so a
// risk announced once (here or by the receipt build) is not announced again.
Result<bool> risk_notice_due(db::Connection& connection, std::string_view receipt_id) {
    auto receipt = db::queries::find_receipt(connection, receipt_id);
    if (!receipt) return fail(receipt.error());
    if (!*receipt) return false;
    auto input = project_policy_input(connection, (*receipt)->project_id);
    if (!input) return fail(input.error());
    return policy::bypass_alert_due(connection, **receipt, *input);
}

}  // namespace

std::optional<AlertNotice> scope_alert_notice(db::Connection& connection, std::string_view receipt_id,
                                              const AlertNotice& built) {
    const auto not_claimed = [&](const AppError& error) {
        logging::warn(kNotifyTarget, "scope alert not claimed",
                      {{"receipt_id", std::string(receipt_id)}, {"error", error.to_string()}});
        return std::nullopt;
    };
    auto receipt = db::queries::find_receipt(connection, receipt_id);
    if (!receipt) return not_claimed(receipt.error());
    if (!*receipt) return std::nullopt;
    auto files = policy::claim_scope_alert(connection, **receipt);
    if (!files) return not_claimed(files.error());
    if (!*files) return std::nullopt;
    AlertNotice notice{built.title, {}, built.tail};
    notice.body = fmt::format("{}: {}{}", head_of(built), policy::join_first_three(**files), built.tail);
    return notice;
}

std::optional<AlertNotice> notice_after_check(db::Connection& connection, std::string_view receipt_id, bool changed) {
    if (!changed) return std::nullopt;
    auto built = policy::build_alert_notice(connection, receipt_id);
    if (!built) {
        logging::warn(kCheckTarget, "zerk alert notice not read",
                      {{"receipt_id", std::string(receipt_id)}, {"error", built.error().to_string()}});
        return std::nullopt;
    }
    if (!*built) return std::nullopt;
    if ((*built)->title == policy::kScopeNoticeTitle) return scope_alert_notice(connection, receipt_id, **built);
    if ((*built)->title == policy::kRiskNoticeTitle) {
        auto due = risk_notice_due(connection, receipt_id);
        if (!due) {
            logging::warn(kCheckTarget, "bypass alert not claimed",
                          {{"receipt_id", std::string(receipt_id)}, {"error", due.error().to_string()}});
            return std::nullopt;
        }
        if (!*due) return std::nullopt;
    }
    return std::move(*built);
}

void post_alert_notification(std::string_view title, std::string_view body) {
    // Task names and commands come from agents: the body goes out as valid UTF-8 of bounded length,
    // and the desktop layer escapes what a notification server could read as markup.
    std::string shown = util::text::truncate_chars(util::text::to_utf8_lossy(body), kNoticeBodyCap);
    risk::show_notifications({risk::Notification{std::string(title), std::move(shown)}});
}

void post_alert_notices(const std::optional<AlertNotice>& notice) {
    if (notice) post_alert_notification(notice->title, notice->body);
}

}  // namespace kestrune::services::judgement
