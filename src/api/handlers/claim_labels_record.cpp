/*
 * Checks a label request and records it as one unit: the label row, the token it spends, the
 * calibration count and the reflex check stand or fall together. The caller holds the database
 * lock, runs validate_label_body and check_belongs_to_task first, then calls record_claim_label.
 * That opens a savepoint, lets record_in_savepoint do the steps, and keeps them only for a
 * Recorded outcome. Answers come in two kinds, from the sheet and from the attention check, which
 * differ in the claims they may name, the key they are stored under and what they feed.
 */
#include "api/handlers/claim_labels_record.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "api/records/claim_label_bodies.hpp"
#include "db/queries/claim_labels_evidence.hpp"
#include "db/queries/policy_calibration.hpp"
#include "db/queries/policy_ledger.hpp"
#include "db/queries/receipt_verdicts.hpp"
#include "db/queries/receipts.hpp"
#include "db/queries/tasks.hpp"
#include "db/savepoint.hpp"
#include "logging/log.hpp"
#include "services/judgement/alert_state.hpp"
#include "services/policy/bucket.hpp"
#include "services/receipt/attention_check.hpp"
#include "services/receipt/reflex.hpp"

namespace kestrune::api::handlers {

namespace {

namespace q = db::queries;
namespace receipt = services::receipt;

constexpr const char* kTarget = "kestrune_lib::api::handlers::claim_labels::record";
constexpr std::string_view kSavepoint = "claim_label_record";

// The claims this answer may name: the attention candidates for an attention answer, else the sheet.
struct Answerable {
    // Stored with the label as the posterior of the view the claim was found in, not as a value of
    // the single claim.
    std::optional<double> posterior;
    std::vector<receipt::ClaimEntry> claims;
    std::optional<std::string> receipt_id;
};

// Brings both sources into one shape so that the recording steps need not know where a claim came
// from. The claims are read again at the time of the answer, not taken from what the page was
// shown, which is how an outdated answer is noticed.
Result<Answerable> answerable_claims(db::Connection& connection, const std::string& ticket_id, bool attention) {
    if (attention) {
        auto claims = receipt::attention_claims_for_label(connection, ticket_id);
        if (!claims) return fail(std::move(claims.error()));
        return Answerable{claims->posterior, std::move(claims->claims), std::move(claims->receipt_id)};
    }
    auto view = receipt::task_claims_view(connection, ticket_id);
    if (!view) return fail(std::move(view.error()));
    return Answerable{view->posterior, std::move(view->claims), std::move(view->receipt_id)};
}

// Sorting makes the stored paths independent of the order in which the claim lists its flagged
// files: b.cpp, a.cpp is stored as a.cpp, b.cpp. The probabilities are left out.
std::vector<std::string> flagged_paths_sorted(const receipt::ClaimEntry& claim) {
    std::vector<std::string> paths;
    for (const auto& flagged : claim.flagged) paths.push_back(flagged.path);
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The steps after the claim was found; any error undoes the savepoint's work.
Result<LabelOutcome> record_in_savepoint(db::Connection& connection, std::string_view hash,
                                         std::string_view project_id, const records::LabelBody& body,
                                         q::ClaimLabelValue label, std::string_view now) {
    auto answerable = answerable_claims(connection, body.ticket_id, body.attention);
    if (!answerable) return fail(std::move(answerable.error()));
    // Hash and attention flag must both match, so a sheet answer cannot land on an attention claim
    // with the same hash, or the reverse. No match is an outcome, not an error, and becomes a 409.
    auto found = std::find_if(answerable->claims.begin(), answerable->claims.end(), [&](const receipt::ClaimEntry& c) {
        return c.hash == hash && c.attention == body.attention;
    });
    if (found == answerable->claims.end()) return LabelOutcome::Stale;
    const receipt::ClaimEntry& claim = *found;
    // The claim still exists but its key differs from the one the page sent, so the user judged
    // another state of it. A request without label_key skips this comparison, and attention
    // answers never make it.
    if (!body.attention && body.label_key && *body.label_key != claim.label_key) return LabelOutcome::FlaggedChanged;

    // The time makes an attention key differ from one answer to the next, so answers to the same
    // claim at different milliseconds are separate rows. A sheet answer uses the claim's stable
    // label_key, so a repeat meets the existing row and insert_claim_label reports false.
    const std::string key = body.attention ? std::string(q::kAttentionKeyPrefix) + claim.hash + ":" + std::string(now)
                                           : claim.label_key;

    // An answer to a claim that did not alert spends the interruption it caused, whether or not
    // a token was left.
    if (!body.attention) {
        auto alerting = receipt_is_alerting(connection, answerable->receipt_id);
        if (!alerting) return fail(std::move(alerting.error()));
        if (!*alerting) {
            auto taken = services::policy::set_bucket_tokens(connection, project_id, now);
            if (!taken) return fail(std::move(taken.error()));
        }
    }

    // Read before the insert and stored as context with the label, so the row keeps which alerts
    // the ticket had when the user answered.
    auto interrupting = q::list_task_alerts(connection, claim.ticket_id);
    if (!interrupting) return fail(std::move(interrupting.error()));

    q::NewClaimLabel row;
    row.claim_hash = key;
    row.project_id = std::string(project_id);
    row.ticket_id = claim.ticket_id;
    row.receipt_id = answerable->receipt_id;
    row.paths = flagged_paths_sorted(claim);
    row.label = label;
    row.ms_to_tap = body.ms_to_tap ? std::optional<std::int64_t>(*body.ms_to_tap) : std::nullopt;
    // An attention answer stores the class shown with the claim, a sheet answer the claim's
    // separate label class; write_claim sends only the former to the page.
    row.provenance_class = body.attention ? claim.provenance_class : claim.label_provenance_class;
    row.posterior = answerable->posterior;
    row.created_at = std::string(now);
    const q::ClaimLabelContext context{std::move(*interrupting), body.belongs_to_task_id,
                                       body.attention ? q::ClaimLabelSource::Attention : q::ClaimLabelSource::Sheet};
    auto inserted = q::insert_claim_label(connection, row, context);
    if (!inserted) return fail(std::move(inserted.error()));

    if (body.attention) {
        // A clash on the timed key returns Stale, which makes the caller roll back and the route
        // answer 409.
        if (!*inserted) return LabelOutcome::Stale;
        auto original = q::label_for_claim(connection, claim.hash);
        if (!original) return fail(std::move(original.error()));
        const std::string_view answer = q::claim_label_text(label);
        // Attention answers are compared with the earlier label and a difference, or a missing
        // label, is only logged. They add nothing to the calibration counts, which are fed by the
        // other branch alone.
        if (!*original || **original != answer) {
            logging::info(kTarget, "attention check disagrees",
                          {{"original", original->value_or("none")}, {"answer", answer}});
        }
    } else {
        // A repeated answer is accepted but feeds the calibration only once.
        if (!*inserted) return LabelOutcome::Recorded;
        if (auto counted = q::add_calibration_counts(connection, project_id, label); !counted) {
            return fail(std::move(counted.error()));
        }
    }
    // Runs after the new row is in place, for both kinds of answer, but not for a repeated sheet
    // answer, which has already returned. An error here undoes the label as well.
    if (auto reflex = receipt::check_reflex_labels(connection, project_id); !reflex) {
        return fail(std::move(reflex.error()));
    }
    return LabelOutcome::Recorded;
}

}  // namespace

// Checks the body alone, without the database, so it can run before the lock is taken. A missing
// ms_to_tap passes, and a value equal to kMaxMsToTap is still accepted. A belongs ticket goes only
// with not_mine outside the attention check: "expected" with one is refused.
Result<q::ClaimLabelValue> validate_label_body(const records::LabelBody& body) {
    auto label = q::parse_claim_label(body.label);
    if (!label) return fail(AppError::invalid("label must be one of expected, not_expected, not_mine"));
    if (body.ms_to_tap && *body.ms_to_tap > kMaxMsToTap) {
        return fail(AppError::invalid(fmt::format("ms_to_tap is at most {}", kMaxMsToTap)));
    }
    if (body.belongs_to_task_id && (*label != q::ClaimLabelValue::NotMine || body.attention)) {
        return fail(AppError::invalid("belongs_to_task_id goes with a plain not_mine label"));
    }
    return *label;
}

// A body without a belongs ticket passes at once. Naming the labelled ticket itself and naming one
// not found in this project get the same message; the first is settled without a query.
Result<void> check_belongs_to_task(db::Connection& connection, std::string_view project_id,
                                   const records::LabelBody& body) {
    if (!body.belongs_to_task_id) return {};
    const auto refused = [] { return fail(AppError::invalid("belongs_to_task_id must be another ticket of this project")); };
    if (*body.belongs_to_task_id == body.ticket_id) return refused();
    auto other = q::find_task_in_project(connection, std::string(project_id), *body.belongs_to_task_id);
    if (!other) return fail(std::move(other.error()));
    if (!*other) return refused();
    return {};
}

// No receipt id, or an id whose receipt is not found, counts as not alerting and is no error.
// Otherwise the state is worked out from the receipt and its latest verdict at each call, so the
// answer can change between two requests.
Result<bool> receipt_is_alerting(db::Connection& connection, const std::optional<std::string>& receipt_id) {
    if (!receipt_id) return false;
    auto found = q::find_receipt(connection, *receipt_id);
    if (!found) return fail(std::move(found.error()));
    if (!*found) return false;
    auto verdict = q::latest_verdict_for_receipt(connection, *receipt_id);
    if (!verdict) return fail(std::move(verdict.error()));
    auto state = services::judgement::receipt_alert_state(connection, **found, *verdict);
    if (!state) return fail(std::move(state.error()));
    return state->kind == services::judgement::ZerkAlertState::Kind::Alert;
}

Result<LabelOutcome> record_claim_label(db::Connection& connection, std::string_view hash,
                                        std::string_view project_id, const records::LabelBody& body,
                                        q::ClaimLabelValue label, std::string_view now) {
    // Every outcome but a recorded label leaves nothing behind: a stale answer must not keep the
    // token it took.
    auto savepoint = db::Savepoint::begin(connection, kSavepoint);
    if (!savepoint) return fail(std::move(savepoint.error()));
    auto outcome = record_in_savepoint(connection, hash, project_id, body, label, now);
    // Recorded alone keeps the work. If a sheet answer takes a token and its insert then fails,
    // the rollback gives the token back along with everything else.
    const bool keep = outcome && *outcome == LabelOutcome::Recorded;
    auto ended = keep ? savepoint->release() : savepoint->rollback();
    // The first error wins: when the steps failed, their error is returned even if the rollback
    // failed too. A failure to end the savepoint is reported only after the steps gave an outcome,
    // and it replaces that outcome, so Recorded is not returned for a label whose release failed.
    if (!outcome) return outcome;
    if (!ended) return fail(std::move(ended.error()));
    return outcome;
}

}  // namespace kestrune::api::handlers
