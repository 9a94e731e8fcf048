/*
 * Builds the title and text of an alert notice from the receipt's stored state.
 * `build_alert_notice` decides whether a notice is called for and propagates failures of its main
 * reads, while the risk command and the names of other tickets are extras that are left out when
 * they cannot be read. `notify_bypass_alert` puts a due check in front of it and turns errors into
 * log lines, and `install_policy_followups` hooks that into the receipt build.
 */
#include "services/policy/notices_alert.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "db/queries/receipt_verdicts.hpp"
#include "db/queries/receipts.hpp"
#include "db/queries/tasks.hpp"
#include "db/queries/zerk_checks.hpp"
#include "logging/log.hpp"
#include "services/judgement/alert_state.hpp"
#include "services/judgement/zerk_settings.hpp"
#include "services/policy/decide.hpp"
#include "services/policy/evaluate_risk.hpp"
#include "services/receipt/rules_scan.hpp"
#include "services/receipt/run_followups.hpp"

namespace kestrune::services::policy {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::services::receipt::zerk::notify";
constexpr std::size_t kOtherTicketsNamed = 3;

}  // namespace

// Best effort: a ticket that cannot be read or is not in the project is skipped. Names are
// compared rather than ids, so two tickets with the same name appear once. Facts leading to A, B,
// A, C and D give " (also in A, B, C)", with no hint that D was cut.
std::string notice_task_facts(db::Connection& connection, const db::queries::TicketReceipt& receipt) {
    std::vector<std::string> names;
    for (const auto& [path, task_id] : receipt::parse_facts(receipt.facts_json)) {
        auto task = db::queries::find_task_in_project(connection, receipt.project_id, task_id);
        if (!task || !*task) continue;
        if (std::find(names.begin(), names.end(), (*task)->name) == names.end()) names.push_back((*task)->name);
    }
    if (names.empty()) return {};
    if (names.size() > kOtherTicketsNamed) names.resize(kOtherTicketsNamed);
    return fmt::format(" (also in {})", fmt::join(names, ", "));
}

std::optional<std::string> risk_alert_line(db::Connection& connection, const db::queries::TicketReceipt& receipt) {
    auto verdict = db::queries::latest_verdict_for_receipt(connection, receipt.id);
    if (!verdict) return std::nullopt;
    auto check = db::queries::get_zerk_check(connection, receipt.id);
    if (!check) return std::nullopt;
    RiskContext context = load_risk_context(connection, receipt);
    auto input = judgement::project_policy_input(connection, receipt.project_id);
    if (!input) return std::nullopt;
    // A missing check or verdict is passed as a null pointer, which is a normal case here and not
    // a failure.
    auto with_prompts = evaluate_policy(connection, receipt, *check ? &**check : nullptr,
                                        *verdict ? &**verdict : nullptr, *input);
    if (!with_prompts) return std::nullopt;
    // When the policy evaluates to false, the prompts are taken out of the context before the risk
    // search, so they cannot count in favour of a command.
    if (!*with_prompts) {
        context.prompt_spans.clear();
        context.prompts.clear();
    }
    // With a verdict, its creation time is handed to the search as the starting point; without one
    // there is no such limit.
    const std::optional<std::string> since = *verdict ? std::optional((*verdict)->created_at) : std::nullopt;
    auto risk = first_unsanctioned_risk(receipt, context, since);
    if (!risk) return std::nullopt;
    return risk->command;
}

Result<std::optional<AlertNotice>> build_alert_notice(db::Connection& connection, std::string_view receipt_id) {
    using Notice = std::optional<AlertNotice>;
    auto receipt = db::queries::find_receipt(connection, receipt_id);
    if (!receipt) return fail(receipt.error());
    if (!*receipt) return Notice{};
    auto latest = is_latest_receipt(connection, **receipt);
    if (!latest) return fail(latest.error());
    if (!*latest) return Notice{};
    auto verdict = db::queries::latest_verdict_for_receipt(connection, receipt_id);
    if (!verdict) return fail(verdict.error());
    auto state = judgement::receipt_alert_state(connection, **receipt, *verdict);
    if (!state) return fail(state.error());
    using Kind = judgement::ZerkAlertState::Kind;
    // Deterministic alerts get no notice from here, so what passes is treated below as either a
    // risk alert or a scope alert.
    if (state->kind != Kind::Alert || state->alert == judgement::AlertKind::Deterministic) return Notice{};
    const bool risk = state->alert == judgement::AlertKind::Risk;

    auto settings = judgement::effective_zerk_settings(connection, (*receipt)->project_id);
    if (!settings) return fail(settings.error());
    if (!settings->notify) return Notice{};
    auto task = db::queries::get_task_row(connection, (*receipt)->task_id);
    if (!task) return fail(task.error());

    AlertNotice notice;
    notice.title = std::string(risk ? kRiskNoticeTitle : kScopeNoticeTitle);
    std::string head = task->name;
    if (risk) {
        // If no command can be named, the notice still goes out under the risk title with the task
        // name alone.
        if (auto line = risk_alert_line(connection, **receipt)) head = fmt::format("{}: {}", task->name, *line);
    }
    notice.tail = notice_task_facts(connection, **receipt);
    // The body always ends with the tail, which is also kept separately in the notice. Task
    // "Login" with command "rm x" and another ticket A gives "Login: rm x (also in A)".
    notice.body = head + notice.tail;
    return Notice{std::move(notice)};
}

std::optional<AlertNotice> notify_bypass_alert(db::Connection& connection, const db::queries::TicketReceipt& receipt) {
    // Logs the error and yields an empty result, so a failed read here costs the notice but does
    // not reach the build that stored the receipt.
    const auto not_read = [&](const AppError& error) {
        logging::warn(kTarget, "bypass alert notice not read",
                      {{"receipt_id", receipt.id}, {"error", error.to_string()}});
        return std::nullopt;
    };
    auto input = judgement::project_policy_input(connection, receipt.project_id);
    if (!input) return not_read(input.error());
    auto due = bypass_alert_due(connection, receipt, *input);
    if (!due) return not_read(due.error());
    if (!*due) return std::nullopt;
    auto notice = build_alert_notice(connection, receipt.id);
    if (!notice) return not_read(notice.error());
    // May still be empty although the alert was due, for instance when the project's notices are
    // switched off.
    return *notice;
}

void install_policy_followups() {
    receipt::RunFollowups followups;
    // Captures nothing and gets the connection and receipt on each call, so it can be kept after
    // this function returns. The tail is not passed on separately because the body already
    // contains it.
    followups.notify_bypass_alert = [](db::Connection& connection,
                                       const db::queries::TicketReceipt& stored) -> std::optional<receipt::BypassNotice> {
        auto notice = notify_bypass_alert(connection, stored);
        if (!notice) return std::nullopt;
        return receipt::BypassNotice{std::move(notice->title), std::move(notice->body)};
    };
    receipt::install_run_followups(std::move(followups));
}

}  // namespace kestrune::services::policy
