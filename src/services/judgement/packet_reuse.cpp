/*
 * Answers a packet from the task's previous answered check when the two hashes agree. The locking
 * entry point resolves the receipt to its task, the inner function compares hashes on the
 * connection it is handed, and a helper builds the new record. The inner function returns database
 * errors, which the entry point turns into "nothing to reuse".
 */
#include "services/judgement/packet_reuse.hpp"

#include "db/lock_guard.hpp"
#include "db/queries/receipts.hpp"
#include "logging/log.hpp"
#include "services/judgement/packet_hash.hpp"

namespace kestrune::services::judgement {

namespace {

using db::queries::ZerkCheck;

// The earlier answer as this receipt's check: no tokens, no credits, and what describes the
// packet (criteria, diffed paths, withheld count) taken from the current one.
ZerkCheck reused_record(const ZerkCheck& earlier, const receipt::ZerkPacket& packet, std::string hash) {
    // Fields not assigned below keep the defaults of ZerkCheck. The verdict, probabilities and
    // model come from `earlier`; the receipt id must be the current one, or the answer would be
    // filed under the old receipt.
    ZerkCheck check;
    check.receipt_id = packet.receipt_id;
    check.verdict = earlier.verdict;
    check.confidence = earlier.confidence;
    check.p_on_plan = earlier.p_on_plan;
    check.p_off_plan = earlier.p_off_plan;
    check.p_fix_spec = earlier.p_fix_spec;
    check.files_json = earlier.files_json;
    check.criteria_json = earlier.criteria_json;
    check.model = earlier.model;
    check.diffs_sent = earlier.diffs_sent;
    check.input_tokens = 0;
    check.credits = 0.0;
    check.files_withheld = static_cast<std::int64_t>(packet.files_withheld);
    check.criteria_text_json = packet_criteria_text_json(packet);
    check.packet_hash = std::move(hash);
    check.diffed_paths_json = packet_diffed_paths_json(packet);
    return check;
}

}  // namespace

Result<std::optional<ZerkCheck>> reused_zerk_check(db::Connection& connection, std::string_view task_id,
                                                   const receipt::ZerkPacket& packet) {
    // A failed hash is not returned as an error: it is tested below together with the mismatch and
    // ends as no reuse.
    auto hash = compute_packet_hash(packet);
    auto earlier = db::queries::previous_answered_zerk_check(connection, task_id, packet.receipt_id);
    if (!earlier) return fail(std::move(earlier.error()));
    if (!*earlier) return std::optional<ZerkCheck>{};
    const auto& earlier_hash = (*earlier)->packet_hash;
    // A missing or empty stored hash matches nothing, so an earlier check without one is passed
    // over.
    if (!hash || !earlier_hash || earlier_hash->empty() || *earlier_hash != *hash) return std::optional<ZerkCheck>{};
    return std::optional<ZerkCheck>{reused_record(**earlier, packet, std::move(*hash))};
}

std::optional<ZerkCheck> find_reusable_zerk_check(db::DbMutex& db, const receipt::ZerkPacket& packet,
                                                  std::string_view receipt_id) {
    // `held` lives to the end of the function, so the receipt lookup and the hash comparison run
    // under one hold.
    auto held = db::db_lock_guard(db, "zerk::packet");
    if (held.poisoned) return std::nullopt;
    auto found = db::queries::find_receipt(*held.guard, receipt_id);
    if (!found || !*found) return std::nullopt;
    auto reused = reused_zerk_check(*held.guard, (*found)->task_id, packet);
    if (!reused) {
        logging::warn(kPacketLogTarget, "zerk packet not compared; sending it",
                      {{"receipt_id", receipt_id}, {"error", reused.error().to_string()}});
        return std::nullopt;
    }
    return std::move(*reused);
}

}  // namespace kestrune::services::judgement
