/*
 * Decides what happens to a newly stored receipt: nothing, an immediate "nothing attributable"
 * record, or a queued check with the worker woken. Receipts without evidence are dropped before
 * the lock is taken; the rest is settled under one lock hold, and a canary that is owed is made
 * after the hold ends. The last function hooks this into the receipt run through a weak reference
 * to the context.
 */
#include "services/judgement/queue.hpp"

#include <array>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "db/lock_guard.hpp"
#include "db/queries/canaries.hpp"
#include "db/queries/receipts.hpp"
#include "db/queries/zerk_checks.hpp"
#include "logging/log.hpp"
#include "services/judgement/registry.hpp"
#include "services/judgement/worker_context.hpp"
#include "services/policy/evaluate.hpp"
#include "services/policy/notices_alert.hpp"
#include "services/receipt/run_followups.hpp"
#include "util/json/reader.hpp"

namespace kestrune::services::judgement {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::services::receipt::zerk";

// The evidence counts of `sources_json`, in the order they are looked at.
constexpr std::array<const char*, 4> kSourceCounts = {"sessions", "touches", "change_events", "commits"};

// The unsigned test comes first because the JSON library also reports unsigned numbers as
// integers: 2^63 read as signed would turn negative and count as no evidence. 3 passes, while 0,
// -1 and 2.5 do not.
bool positive_count(const nlohmann::json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>() > 0;
    if (value.is_number_integer()) return value.get<std::int64_t>() > 0;
    return false;  // fractions and other types are no evidence
}

}  // namespace

// One positive count is enough, and claims alone suffice: {"commits": 0, "claims": true} gives
// true. Text that does not parse, or is not an object, gives false, so such a receipt is never
// queued.
bool receipt_has_sources(const db::queries::TicketReceipt& receipt) {
    auto sources = util::json::parse(receipt.sources_json);
    if (!sources || !sources->is_object()) return false;
    for (const char* name : kSourceCounts) {
        auto found = sources->find(name);
        if (found != sources->end() && positive_count(*found)) return true;
    }
    auto claims = sources->find("claims");
    // The type is checked before the read because `get<bool>` throws on another type; a numeric 1
    // here is not taken as true.
    return claims != sources->end() && claims->is_boolean() && claims->get<bool>();
}

void on_new_version(const JudgementContext& context, const db::queries::TicketReceipt& receipt) {
    if (!receipt_has_sources(receipt)) return;
    // Lives outside the locked block to carry the decision past the end of the hold.
    bool canary_due = false;
    {
        auto locked = db::db_lock_guard(*context.db, "zerk::on_new_version");
        if (locked.poisoned) {
            logging::warn(kTarget, "zerk check not queued: db lock poisoned", {{"receipt_id", receipt.id}});
            return;
        }
        auto& connection = *locked.guard;
        // A receipt whose files cannot be read is still queued: the pass decides it with fresh reads.
        auto files = policy::this_ticket_files(receipt);
        // Only a list that was read and is empty ends here; a read error falls through to
        // queueing.
        if (files && files->empty()) {
            auto stored =
                db::queries::store_zerk_error(connection, receipt.id, db::queries::zerk_error::kNoAttributable, 0);
            if (!stored) {
                logging::warn(kTarget, "zerk nothing-attributable check not stored",
                              {{"receipt_id", receipt.id}, {"error", stored.error().to_string()}});
            } else if (*stored) {
                notify_task_report(context, receipt.project_id);
            }
            return;
        }
        auto queued = db::queries::queue_zerk_check(connection, receipt.id);
        if (!queued) {
            logging::warn(kTarget, "zerk check not queued",
                          {{"receipt_id", receipt.id}, {"error", queued.error().to_string()}});
            return;
        }
        // False means nothing was queued by this call, so neither the worker wake nor the canary
        // follows.
        if (!*queued) return;
        // A failure to read the slots costs only the canary: the check is already queued and the
        // worker is still woken below.
        auto slots = db::queries::read_canary_slots(connection, receipt.project_id);
        if (!slots) {
            logging::warn(kTarget, "canary slot not read",
                          {{"receipt_id", receipt.id}, {"error", slots.error().to_string()}});
        } else {
            canary_due = slots->owed > 0;
        }
        // Under the hold, so the worker cannot read the queue before the row is there.
        wake_zerk_worker(connection);
    }
    // Runs with the database lock released, so the callback can take that lock itself. The
    // callback is optional and is tested before the call.
    if (canary_due && context.make_canary) context.make_canary(receipt);
}

// The stored hook holds only a weak pointer, so it does not prolong the context's life; once the
// context is gone, a new receipt version passes through without any queueing.
void install_judgement_followups(std::weak_ptr<const JudgementContext> context) {
    receipt::RunFollowups followups;
    // The whole set is replaced: the policy's bypass notice stays as it installed it.
    followups.notify_bypass_alert = [](db::Connection& connection,
                                       const db::queries::TicketReceipt& stored) -> std::optional<receipt::BypassNotice> {
        // The policy's notice is rebuilt as the receipt service's own type, its title and body
        // moved across; no notice stays no notice.
        auto notice = policy::notify_bypass_alert(connection, stored);
        if (!notice) return std::nullopt;
        return receipt::BypassNotice{std::move(notice->title), std::move(notice->body)};
    };
    followups.on_new_version = [context = std::move(context)](const receipt::ReceiptBuildContext&,
                                                               const db::queries::TicketReceipt& stored) {
        if (auto live = context.lock()) on_new_version(*live, stored);
    };
    receipt::install_run_followups(std::move(followups));
}

}  // namespace kestrune::services::judgement
