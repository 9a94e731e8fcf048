/*
 * Writes the result of a check and then tells the rest of the program about it. The store
 * functions share one pattern: a `store_turn` does the database work and records in `changed`
 * whether the row was really written, and reports or notices follow after the turn, only on its
 * success. Since a turn can be put off and run again, its lambda must give the same result from a
 * fresh start, and effects outside the database stay out of it. An answer also brings a policy
 * decision, a kept packet and perhaps a notice, all in the same turn.
 */
#include "services/judgement/outcome.hpp"

#include <fmt/format.h>

#include "db/busy_error.hpp"
#include "db/connection.hpp"
#include "db/queries/receipts.hpp"
#include "db/queries/zerk_checks.hpp"
#include "db/queries/zerk_packets.hpp"
#include "logging/log.hpp"
#include "services/judgement/alert_notices.hpp"
#include "services/judgement/packet_hash.hpp"
#include "services/judgement/packet_store.hpp"
#include "services/judgement/store_turn.hpp"
#include "services/judgement/worker_context.hpp"
#include "services/judgement/zerk_settings.hpp"
#include "services/policy/decide.hpp"
#include "util/sha256.hpp"
#include "util/time.hpp"

namespace kestrune::services::judgement {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::services::receipt::zerk::check";
constexpr std::string_view kStoreTarget = "kestrune_lib::services::receipt::zerk::packet_store";

using db::queries::ZerkCheck;

void log_not_stored(std::string_view receipt_id, const AppError& error) {
    // A busy error is expected here and leaves the check pending, so it is logged as information
    // rather than as a warning.
    if (db::is_busy_error(error)) {
        // Only the exit ends the tries of a store put off behind another connection's write lock.
        logging::info(kTarget, "zerk check left queued: the exit came while another connection held the write lock",
                      {{"receipt_id", receipt_id}});
        return;
    }
    logging::warn(kTarget, "zerk check not stored", {{"receipt_id", receipt_id}, {"error", error.to_string()}});
}

// The policy decision right after an answer was stored; the answer stays stored when it fails.
void decide_answer(db::Connection& connection, std::string_view receipt_id, const ZerkCheck& check) {
    // Failures are logged and not returned; returning them would fail the turn and with it the
    // answer just written.
    const auto not_decided = [&](const AppError& error) {
        logging::warn(kTarget, "zerk answer not decided", {{"receipt_id", receipt_id}, {"error", error.to_string()}});
    };
    auto receipt = db::queries::find_receipt(connection, receipt_id);
    if (!receipt) return not_decided(receipt.error());
    // With no receipt there is nothing to decide on, and this is not treated as an error.
    if (!*receipt) return;
    auto input = project_policy_input(connection, (*receipt)->project_id);
    if (!input) return not_decided(input.error());
    auto decided = policy::persist_decision(connection, **receipt, &check, input->cost_ratio, false);
    if (!decided) not_decided(decided.error());
}

// Keeps the judged packet under its hash and runs the project's retention pass.
void keep_packet(db::Connection& connection, std::string_view project_id, const receipt::ZerkPacket& packet) {
    // The packet writer cannot fail, so "not serialised" never arises here.
    const std::string body = canonical_packet_json(packet);
    // Hashes the very text that is stored as the body, so key and body always match.
    const std::string hash = util::sha256_hex(body);
    const std::string now = util::time::now_rfc3339_millis();
    if (auto stored = db::queries::insert_zerk_packet(connection, project_id, hash, body, now); !stored) {
        logging::warn(kStoreTarget, "zerk packet not stored",
                      {{"project_id", project_id}, {"error", stored.error().to_string()}});
        // Without a new packet the retention pass is left out as well.
        return;
    }
    // Uses the same `now` as the insert, so the new packet and the pruning are measured from one
    // moment.
    if (auto pruned = prune_zerk_packets(connection, project_id, now); !pruned) {
        logging::warn(kStoreTarget, "zerk packet stored; its retention pass failed",
                      {{"project_id", project_id}, {"error", pruned.error().to_string()}});
    }
}

}  // namespace

void store_answer(const JudgementContext& context, std::stop_token stop, std::string_view receipt_id,
                  std::string_view project_id, std::int64_t files_withheld, const JudgedAnswer& answer,
                  const receipt::ZerkPacket& packet) {
    bool changed = false;
    std::optional<AlertNotice> notice;
    auto stored = store_turn(*context.db, "zerk::store", stop, [&](db::Connection& connection) -> Result<void> {
        // The lambda may run again after a put-off try, so a notice left by an earlier run is
        // dropped first.
        notice.reset();
        // A string means the judge's answer could not be used. Its code is stored as the check's
        // error, with no decision, kept packet or notice.
        if (const auto* code = std::get_if<std::string>(&answer)) {
            auto written = db::queries::store_zerk_error(connection, receipt_id, *code, files_withheld);
            if (!written) return fail(std::move(written.error()));
            changed = *written;
            return {};
        }
        const auto& check = std::get<ZerkCheck>(answer);
        auto written = db::queries::write_zerk_check(connection, check);
        if (!written) return fail(std::move(written.error()));
        // False means the row was not written by this call, for example because another writer had
        // settled the check. The steps below are then left out, so they do not happen twice for
        // one check.
        changed = *written;
        if (changed) {
            // The answer, its ledger entry and its kept packet appear together.
            decide_answer(connection, receipt_id, check);
            keep_packet(connection, project_id, packet);
            // Comes after the decision on the same connection, so it can see what the decision
            // wrote.
            notice = notice_after_check(connection, receipt_id, true);
        }
        return {};
    });
    if (!stored) return log_not_stored(receipt_id, stored.error());
    // Report and notice wait until the turn is over: they run once however many tries the store
    // took, and not at all if it failed.
    if (!changed) return;
    notify_task_report(context, project_id);
    post_alert_notices(notice);
}

// Returns true only when this call wrote the code. A failed store and a check that was already
// settled both give false, and `send_check` then sends no report.
bool store_refusal(const JudgementContext& context, std::stop_token stop, std::string_view receipt_id,
                   std::int64_t files_withheld, std::string_view code) {
    bool changed = false;
    auto stored = store_turn(*context.db, "zerk::store", stop, [&](db::Connection& connection) -> Result<void> {
        auto written = db::queries::store_zerk_error(connection, receipt_id, code, files_withheld);
        if (!written) return fail(std::move(written.error()));
        changed = *written;
        return {};
    });
    if (!stored) {
        log_not_stored(receipt_id, stored.error());
        return false;
    }
    return changed;
}

void store_unanswered(const JudgementContext& context, std::stop_token stop, std::string_view receipt_id,
                      std::string_view project_id, std::int64_t files_withheld) {
    bool changed = false;
    std::int64_t attempts = 0;
    // The drain's count and the settling it leads to are one write: a try put off counts nothing.
    auto stored = store_turn(*context.db, "zerk::store", stop, [&](db::Connection& connection) -> Result<void> {
        // Reset for a repeated run: the early return below does not set it, so a value from an
        // earlier try could otherwise remain.
        changed = false;
        auto counted = db::queries::count_unanswered_drain(connection, receipt_id);
        if (!counted) return fail(std::move(counted.error()));
        attempts = *counted;
        // Below the limit only the count is kept and the check stays pending. With a limit of n,
        // the first n - 1 unanswered drains end here and the n-th goes on to store the transport
        // error.
        if (attempts < kUnansweredDrainLimit) return {};
        auto written = db::queries::store_zerk_error(connection, receipt_id, db::queries::zerk_error::kTransport,
                                                     files_withheld);
        if (!written) return fail(std::move(written.error()));
        changed = *written;
        return {};
    });
    if (!stored) return log_not_stored(receipt_id, stored.error());
    // `attempts` still holds the count from the turn that succeeded, so this test follows the same
    // branch the lambda took.
    if (attempts < kUnansweredDrainLimit) {
        logging::info(kTarget, "zerk check not answered; left queued", {{"receipt_id", receipt_id}, {"attempts", attempts}});
        return;
    }
    logging::warn(kTarget,
                  fmt::format("zerk check settled {}: not answered on {} drains", db::queries::zerk_error::kTransport,
                              kUnansweredDrainLimit),
                  {{"receipt_id", receipt_id}, {"attempts", attempts}});
    if (changed) notify_task_report(context, project_id);
}

void store_skipped(const JudgementContext& context, std::stop_token stop, bool post_notice, std::string_view receipt_id,
                   std::string_view project_id, std::string_view code) {
    bool changed = false;
    std::optional<AlertNotice> notice;
    auto stored = store_turn(*context.db, "zerk::store", stop, [&](db::Connection& connection) -> Result<void> {
        // Zero withheld files, because `gather_check` decides on a skip before it counts them.
        auto written = db::queries::store_zerk_error(connection, receipt_id, code, 0);
        if (!written) return fail(std::move(written.error()));
        changed = *written;
        // Asked for even when nothing was written; `changed` is passed along so that the callee
        // can tell the two cases apart.
        notice = notice_after_check(connection, receipt_id, changed);
        return {};
    });
    if (!stored) return log_not_stored(receipt_id, stored.error());
    if (changed) notify_task_report(context, project_id);
    // The caller decides whether a notice is shown: a superseded check is stored and reported, but
    // its notice is dropped here.
    if (post_notice) post_alert_notices(notice);
}

void store_local_error(const JudgementContext& context, std::stop_token stop, std::string_view receipt_id,
                       const std::optional<std::string>& project_id, std::string_view error) {
    // Logged before the store, so the cause is on record even if the write fails; the row itself
    // gets only the general local error code.
    logging::warn(kTarget, "zerk request not assembled", {{"receipt_id", receipt_id}, {"error", error}});
    bool changed = false;
    auto stored = store_turn(*context.db, "zerk::store", stop, [&](db::Connection& connection) -> Result<void> {
        auto written = db::queries::store_zerk_error(connection, receipt_id, db::queries::zerk_error::kLocalError, 0);
        if (!written) return fail(std::move(written.error()));
        changed = *written;
        return {};
    });
    if (!stored) return log_not_stored(receipt_id, stored.error());
    // Without a project id, as when the receipt could not be read, there is no project whose
    // report could be refreshed.
    if (changed && project_id) notify_task_report(context, *project_id);
}

}  // namespace kestrune::services::judgement
