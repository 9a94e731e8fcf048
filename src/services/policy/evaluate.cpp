/*
 * Turns a receipt, its check and its history into a rung, a posterior and a justification record.
 * decide_rung leads: the latest verdict's time limits which risk events still count,
 * gather_features collects the evidence, and the evidence is multiplied as odds onto the project's
 * calibration. choose_rung then weighs the posterior against the threshold, unless the check says
 * the spec is out of date, and build_justification merges the outcome with the earlier ledger
 * record. The decision is returned to the caller and not stored here. Many unreadable inputs count
 * as missing evidence, while most failed queries are returned as errors.
 */
#include "services/policy/evaluate.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "db/queries/policy_calibration.hpp"
#include "db/queries/project_settings.hpp"
#include "db/queries/receipt_verdicts.hpp"
#include "db/queries/receipts.hpp"
#include "db/queries/tasks.hpp"
#include "db/queries/utterances.hpp"
#include "db/queries/zerk_checks.hpp"
#include "logging/log.hpp"
#include "services/policy/claim_set.hpp"
#include "services/policy/evaluate_risk.hpp"
#include "services/projects/project_settings.hpp"
#include "services/receipt/path_category.hpp"
#include "services/receipt/path_rules.hpp"
#include "services/receipt/rules_scan.hpp"
#include "services/receipt/sections.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"
#include "util/time.hpp"

namespace kestrune::services::policy {

namespace {

using db::queries::Calibration;
using db::queries::TicketReceipt;
using db::queries::ZerkCheck;

constexpr std::string_view kTarget = "kestrune_lib::services::receipt::policy::evidence";
constexpr std::string_view kFixSpecVerdict = "fix_spec";

// Unreadable facts become none, which the callers treat like facts that name no paths. A repeated
// object key keeps its last value.
std::optional<nlohmann::json> parse_facts(std::string_view facts_json) {
    auto parsed = util::json::parse(facts_json, {.last_duplicate_wins = true});
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

std::set<std::string> collect(FactPaths cursor) {
    std::set<std::string> out;
    while (auto path = cursor.next()) out.insert(std::move(*path));
    return out;
}

// alpha / beta is the mean of the calibration written as odds: alpha 2 and beta 8 have the mean
// 0.2 and give 0.25. The check's p_off then scales these odds through off_plan_ratio.
double prior_odds(const Calibration& calibration, double p_off) {
    return calibration.alpha / calibration.beta * off_plan_ratio(p_off);
}

// The judged files as path keys, sorted; an unreadable list is logged and read as none.
std::set<std::string> judged_keys(const TicketReceipt& receipt) {
    std::set<std::string> keys;
    auto files = this_ticket_files(receipt);
    if (!files) {
        logging::warn(kTarget, "policy: judged files not read",
                      {{"receipt_id", receipt.id}, {"error", files.error().to_string()}});
        return keys;
    }
    for (const auto& file : *files) keys.insert(receipt::path_key(file));
    return keys;
}

// A file is risky by its path category or because the facts name it. An empty judged set, which is
// also what an unreadable list gives, is not risky.
bool any_risky(const std::set<std::string>& judged, const std::set<std::string>& deterministic) {
    return std::any_of(judged.begin(), judged.end(), [&](const std::string& key) {
        return receipt::path_category(key).has_value() || deterministic.contains(key);
    });
}

// Narrated paths go in as path keys, admitted ones as the facts spell them. Repeats do no harm,
// since process_admits turns the list into a set of keys.
std::vector<std::string> narrated_paths(const receipt::Sections& sections, const std::set<std::string>& admitted) {
    std::vector<std::string> paths;
    for (const auto& [path, label] : sections.labels) {
        if (label == receipt::kLabelAgentNarrated) paths.push_back(receipt::path_key(path));
    }
    paths.insert(paths.end(), admitted.begin(), admitted.end());
    return paths;
}

}  // namespace

// Members are written in alphabetical order, so equal features give equal text.
std::string evidence_json(const PolicyFeatures& f) {
    util::json::Writer w;
    const auto number = [&w](std::string_view name, double value) {
        w.key(name);
        // JSON has no form for infinity or NaN, so such a value is written as null.
        if (std::isfinite(value)) w.value(value);
        else w.null();
    };
    w.begin_object();
    w.member("admission", f.admission);
    w.member("deleted_tests_by_agent", f.deleted_tests_by_agent);
    number("justification_lr", f.justification_lr);
    number("max_file_p", f.max_file_p);
    number("p_off", f.p_off);
    w.member("risk_action", f.risk_action);
    // Left out when false: its presence alone means that prompts sanctioned the risk.
    if (f.risk_sanctioned_by_prompt) w.member("risk_sanctioned_by_prompt", true);
    w.member("risky_grade", f.risky_grade);
    w.end_object();
    return w.take();
}

LedgerJustification build_justification(const std::optional<LedgerJustification>& earlier,
                                        const JustificationUpdate& update) {
    const LedgerJustification base = earlier.value_or(LedgerJustification{});
    LedgerJustification out;
    // A new decision starts from an empty record and copies only what must outlive it, so the old
    // reason, route, evidence and bypass flag do not carry over. The two other updates start from
    // the full earlier record.
    if (const auto* decided = std::get_if<DecidedUpdate>(&update)) {
        // Once set, this stays set through later decisions, whatever their rung.
        out.asked_agent = base.asked_agent || decided->rung == Rung::AskAgent;
        out.bypass_at = base.bypass_at;
        out.scope_notified = base.scope_notified;
        out.justification = base.justification;
        if (decided->rung == Rung::Digest) {
            // An outdated spec takes precedence over the reason choose_rung gave. On any other
            // rung the reason stays empty, even for such a check.
            out.reason = decided->fix_spec ? std::optional(JustificationReason::SpecOutOfDate) : decided->digest_reason;
        }
        // Marks an alert whose p_off alone reaches the bound; an alert with a lower p_off gets no
        // direct route.
        if (decided->rung == Rung::Alert && decided->features.p_off >= kDirectAlertBound) {
            out.direct = db::queries::DirectRoute::TopBin;
        }
        out.reader = decided->reader;
        out.evidence = evidence_json(decided->features);
        out.p_star = decided->p_star;
    } else if (const auto* bypass = std::get_if<BypassUpdate>(&update)) {
        out = base;
        out.bypass_at = bypass->bypass_at;
        out.bypass = true;
    } else {
        out = base;
        // Only the third kind of update can reach this branch. A new kind added to the variant
        // needs its own branch above, or std::get throws here.
        for (const auto& file : std::get<ScopeNotifiedUpdate>(update).files) out.scope_notified.insert(file);
    }
    // Stamped last and for all three kinds, so a record carried over from an earlier entry gets
    // its versions stamped too.
    return db::queries::stamp_justification_versions(std::move(out));
}

// Accepts null, and a check without a verdict is not a match.
bool is_fix_spec_check(const ZerkCheck* check) {
    return check != nullptr && check->verdict && *check->verdict == kFixSpecVerdict;
}

// Lenient by design of its returns: a missing, unreadable or non-object file list gives 0.0.
// Values that are not numbers are skipped and the rest are clamped, so {"a": 0.4, "b": 1.7, "c":
// "x"} gives 1.0.
double max_flagged_file_p(const ZerkCheck& check) {
    if (!check.files_json) return 0.0;
    auto files = util::json::parse(*check.files_json, {.last_duplicate_wins = true});
    if (!files || !files->is_object()) return 0.0;
    double best = 0.0;
    for (const auto& [path, value] : files->items()) {
        if (!value.is_number()) continue;
        const double p = value.get<double>();
        if (!std::isfinite(p)) continue;
        best = std::max(best, std::clamp(p, 0.0, 1.0));
    }
    return best;
}

// Keeps the unexplained files that are also in the ticket's own section, in the order of the
// unexplained list. The comparison is on the exact text; path keys are only made later, by
// judged_keys. One element that is not a string fails the whole list.
Result<std::vector<std::string>> this_ticket_files(const TicketReceipt& receipt) {
    auto unexplained = util::json::parse(receipt.unexplained_json);
    if (!unexplained) return fail(AppError(unexplained.error()));
    if (!unexplained->is_array()) {
        return fail(AppError(core::JsonError{"invalid type: expected a sequence of file paths"}));
    }
    std::vector<std::string> listed;
    for (const auto& path : *unexplained) {
        if (!path.is_string()) return fail(AppError(core::JsonError{"invalid type: expected a string"}));
        listed.push_back(path.get<std::string>());
    }
    auto sections = receipt::parse_sections(receipt.sections_json);
    if (!sections) return fail(sections.error());
    const std::set<std::string> own(sections->this_ticket.begin(), sections->this_ticket.end());
    std::vector<std::string> files;
    for (auto& path : listed) {
        if (own.contains(path)) files.push_back(std::move(path));
    }
    return files;
}

// An empty set can mean either that nothing was admitted or that the facts could not be read.
std::set<std::string> admitted_paths(std::string_view facts_json) {
    const auto facts = parse_facts(facts_json);
    if (!facts) return {};
    return collect(admitted_fact_paths(*facts));
}

// Looks for a scope admission, spoken at any time since the ticket was created, that names one of
// the keys. The keys must already be path keys, because the utterance's paths are converted before
// the comparison.
Result<bool> named_in_scope_admissions(db::Connection& connection, const TicketReceipt& receipt,
                                       const std::set<std::string>& keys) {
    if (keys.empty()) return false;
    auto task = db::queries::get_task_row(connection, receipt.task_id);
    // A ticket that cannot be read counts as having no admissions, whereas a failed read of the
    // utterances is an error.
    if (!task) return false;
    auto utterances = db::queries::task_utterances_since(connection, receipt.project_id, task->id, task->created_at);
    if (!utterances) return fail(utterances.error());
    for (const auto& u : *utterances) {
        if (u.utterance_class != db::queries::UtteranceClass::ScopeAdmission) continue;
        // Admissions that came from a prompt do not count here, only those from other sources.
        if (u.source == db::queries::UtteranceSource::Prompt) continue;
        for (const auto& path : receipt::utterance_paths(u)) {
            if (keys.contains(receipt::path_key(path))) return true;
        }
    }
    return false;
}

// Asks the receipt's own facts first and the ticket's utterances only if they do not settle it, so
// a match in the facts needs no query.
Result<bool> process_admits(db::Connection& connection, const TicketReceipt& receipt,
                            const std::vector<std::string>& paths) {
    std::set<std::string> keys;
    for (const auto& path : paths) keys.insert(receipt::path_key(path));
    if (keys.empty()) return false;
    // Admitted paths keep their letter case: an admission of "src/A.rs" does not match the key
    // "src/a.rs" here, only through a scope admission below.
    for (const auto& admitted : admitted_paths(receipt.facts_json)) {
        if (keys.contains(admitted)) return true;
    }
    return named_in_scope_admissions(connection, receipt, keys);
}

// Applies when the facts admit some path but no scope admission names a narrated one. With no
// narrated files there is nothing to name, so an admitted path alone makes it true.
Result<bool> declared_delta_applies(db::Connection& connection, const TicketReceipt& receipt) {
    auto sections = receipt::parse_sections(receipt.sections_json);
    // Unreadable sections mean that the delta does not apply; the decision goes on.
    if (!sections) return false;
    std::set<std::string> narrated;
    for (const auto& [path, label] : sections->labels) {
        if (label == receipt::kLabelAgentNarrated) narrated.insert(receipt::path_key(path));
    }
    // Tested before the utterances are queried, since without an admitted path the answer is
    // already false.
    if (admitted_paths(receipt.facts_json).empty()) return false;
    auto named = named_in_scope_admissions(connection, receipt, narrated);
    if (!named) return fail(named.error());
    return !*named;
}

// The posterior without the admission multiplier. decide_rung hands it to choose_rung next to the
// full one, so the choice can tell what the admission changed.
double posterior_without_admission(const Calibration& calibration, const PolicyFeatures& features) {
    return posterior_of_odds(prior_odds(calibration, features.p_off) * features.justification_lr);
}

Result<PolicyFeatures> gather_features(db::Connection& connection, const TicketReceipt& receipt,
                                       const ZerkCheck* check, const std::optional<std::string>& verdict_time) {
    PolicyFeatures f;
    const std::set<std::string> judged = judged_keys(receipt);
    const auto facts = parse_facts(receipt.facts_json);
    const std::set<std::string> deterministic = facts ? collect(deterministic_fact_paths(*facts))
                                                      : std::set<std::string>{};
    // Risk actions are looked up from the verdict's time on, so what the latest verdict already
    // covered is not held against the receipt again.
    const RiskSanctionState risk = risk_sanction_state(connection, receipt, verdict_time, true);
    // A missing or non-finite probability leaves p_off at its default; any other value is brought
    // into 0 to 1.
    if (check != nullptr && check->p_off_plan && std::isfinite(*check->p_off_plan)) {
        f.p_off = std::clamp(*check->p_off_plan, 0.0, 1.0);
    }
    // Unreadable sections leave the admission flag at its default and do not fail the decision.
    if (auto sections = receipt::parse_sections(receipt.sections_json)) {
        // The admitted paths are themselves among the paths asked about, so an admitted path that
        // equals its own key is enough to set the flag.
        auto admits = process_admits(connection, receipt, narrated_paths(*sections, admitted_paths(receipt.facts_json)));
        if (!admits) return fail(admits.error());
        f.admission = *admits;
    }
    f.risky_grade = any_risky(judged, deterministic);
    auto deleted = latest_deleted_test_change(connection, receipt, verdict_time, false);
    if (!deleted) return fail(deleted.error());
    f.deleted_tests_by_agent = deleted->has_value();
    f.max_file_p = check != nullptr ? max_flagged_file_p(*check) : 0.0;
    // A factor of 1 is neutral: it leaves the odds unchanged wherever they are multiplied by it.
    f.justification_lr = 1.0;
    f.risk_action = risk.unsanctioned_at.has_value();
    // Never true together with risk_action: one unsanctioned action outweighs any sanction found
    // for the others.
    f.risk_sanctioned_by_prompt = !risk.unsanctioned_at && risk.sanction.has_value();
    return f;
}

Result<PolicyDecision> decide_rung(db::Connection& connection, const TicketReceipt& receipt, const ZerkCheck* check,
                                   double cost_ratio, bool reader) {
    auto verdict = db::queries::latest_verdict_for_receipt(connection, receipt.id);
    if (!verdict) return fail(verdict.error());
    // Without a verdict there is no time limit for the risk actions and deleted tests looked up
    // below.
    const std::optional<std::string> verdict_time =
        *verdict ? std::optional<std::string>((*verdict)->created_at) : std::nullopt;
    auto features = gather_features(connection, receipt, check, verdict_time);
    if (!features) return fail(features.error());
    const PolicyFeatures& f = *features;
    auto calibration = db::queries::read_calibration(connection, receipt.project_id);
    if (!calibration) return fail(calibration.error());

    const double multiplier = f.admission ? kAdmissionMultiplier : 1.0;
    // The factors are multiplied as odds and turned into a probability once, at the end. Without
    // an admission the multiplier is 1 and has no effect.
    const double posterior =
        posterior_of_odds(f.justification_lr * multiplier * prior_odds(*calibration, f.p_off));
    const double p_star = p_star_of(cost_ratio);

    auto entry = db::queries::get_ledger_entry(connection, receipt.id);
    if (!entry) return fail(entry.error());
    std::optional<LedgerJustification> earlier;
    if (*entry) {
        earlier = db::queries::parse_justification((*entry)->justification_json);
        // An entry on the ask_agent rung proves that the agent was asked, even if its record does
        // not say so; build_justification then keeps the flag.
        if ((*entry)->rung == Rung::AskAgent) earlier->asked_agent = true;
    }

    // Starts as a plain digest without a reason; both branches below set the rung. The values are
    // given by position, so their order must follow the fields of DecidedUpdate.
    DecidedUpdate update{p_star, f, Rung::Digest, std::nullopt, false, reader};
    // An outdated spec skips choose_rung: a risk action or a deleted test makes it a bypass alert,
    // anything else a digest. The posterior is still recorded but does not influence the rung.
    if (is_fix_spec_check(check)) {
        update.rung = (f.risk_action || f.deleted_tests_by_agent) ? Rung::BypassAlert : Rung::Digest;
        update.fix_spec = true;
    } else {
        auto settings = db::queries::read_zerk_settings(connection, receipt.project_id);
        if (!settings) return fail(settings.error());
        // A locked policy ignores the project's own guard setting and uses 0.
        const double guard = projects::zerk_policy_locked() ? 0.0 : settings->max_file_guard;
        auto recalibrated = db::queries::read_calibration(connection, receipt.project_id);
        if (!recalibrated) return fail(recalibrated.error());
        const double q = posterior_without_admission(*recalibrated, f);
        bool declared = false;
        // Without an admission the answer stays false and the lookup is spared.
        if (f.admission) {
            auto applies = declared_delta_applies(connection, receipt);
            if (!applies) return fail(applies.error());
            declared = *applies;
        }
        const RungChoice choice = choose_rung(posterior, q, p_star, f, guard, declared);
        update.rung = choice.rung;
        update.digest_reason = choice.reason;
    }

    PolicyDecision decision;
    decision.decided_at = util::time::now_rfc3339_millis();
    decision.justification = build_justification(earlier, update);
    // A repeated decision stays in the week of the entry it replaces, so deciding again does not
    // move the receipt into a later week's digest.
    if (*entry) decision.keep_week = (*entry)->week_start;
    decision.posterior = posterior;
    decision.rung = update.rung;
    return decision;
}

}  // namespace kestrune::services::policy
