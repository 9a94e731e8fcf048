/*
 * Works through the queue of pending checks one at a time. `run_pending` lists ids in batches,
 * claims an id and passes it to `handle_check`, which gathers the inputs under the database lock,
 * lets the lock go, and then settles the check, reuses an earlier answer or sends the packet.
 * `Next` travels back up this chain and decides whether the pass goes on to another check. A check
 * that needs no send comes back as a `Settling`, because its write must wait until the gathering
 * has released the lock. Checks left unwritten stay pending for a later drain.
 */
#include "services/judgement/drain.hpp"

#include <chrono>
#include <set>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/poison_mutex.hpp"
#include "core/worker.hpp"
#include "db/lock_guard.hpp"
#include "db/queries/project_roots.hpp"
#include "db/queries/receipts.hpp"
#include "db/queries/zerk_checks.hpp"
#include "logging/log.hpp"
#include "services/gateway/gateway_address.hpp"
#include "services/judgement/judge_answer.hpp"
#include "services/judgement/outcome.hpp"
#include "services/judgement/packet.hpp"
#include "services/judgement/packet_inputs.hpp"
#include "services/judgement/packet_reuse.hpp"
#include "services/judgement/worker_context.hpp"
#include "services/judgement/zerk_settings.hpp"
#include "services/receipt/run.hpp"

namespace kestrune::services::judgement {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::services::receipt::zerk";
constexpr std::string_view kCheckTarget = "kestrune_lib::services::receipt::zerk::check";
constexpr int kTries = 3;

namespace zerk_error = db::queries::zerk_error;

// `GoOn` also covers a check that was unreadable or already settled; `Stop` ends the whole pass
// and leaves the remaining checks pending.
enum class Next { GoOn, Stop };

// What the gathering of one check leaves for the sending, read under one "zerk::gather" hold.
struct Gathered {
    std::string project_id;
    ZerkPacketInput input;
    std::int64_t files_withheld = 0;
};

// A check the gathering settles without a send, stored once the gather hold is let go: a check
// is finished once only, so one settled by another writer meanwhile stays as that writer left it.
struct Settling {
    enum class Kind { Skipped, LocalError };
    Kind kind;
    std::string code_or_error;  // the skip's error code, or the failure only logged
    std::optional<std::string> project_id;
    bool post_notice = false;  // a superseded check shows none
};

std::int64_t unix_millis_now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The project's folder from the registry database; none on any failure.
std::optional<std::string> registry_root(const JudgementContext& context, const std::string& project_id) {
    if (!context.registry) return std::nullopt;
    auto registry = context.registry->lock();
    // The first test covers a failed lock, the second a slot that holds no connection. Both must
    // pass before the triple dereference below is valid.
    if (!registry || !**registry) return std::nullopt;
    auto path = db::queries::registry_project_path(***registry, project_id);
    if (!path) return std::nullopt;
    return *path;
}

// Reads everything the packet needs, or says how the check is settled when it cannot or need not
// be sent. Gives the inputs only when the check is to be sent; `next` says whether the pass goes on.
std::optional<Gathered> gather_check(const JudgementContext& context, const std::string& receipt_id, Next& next,
                                     std::optional<Settling>& settling) {
    next = Next::GoOn;
    auto hold = db::db_lock_guard(*context.db, "zerk::gather");
    // A poisoned lock ends the pass without settling the check, so the check stays pending.
    if (hold.poisoned) {
        next = Next::Stop;
        return std::nullopt;
    }
    auto& connection = *hold.guard;
    auto check = db::queries::get_zerk_check(connection, receipt_id);
    // `next` is still `GoOn` here: one unreadable row is passed over and the rest of the batch is
    // still handled.
    if (!check) {
        logging::warn(kCheckTarget, "zerk check unreadable",
                      {{"receipt_id", receipt_id}, {"error", check.error().to_string()}});
        return std::nullopt;
    }
    if (!*check || (*check)->checked_at) return std::nullopt;  // settled by another writer meanwhile

    // Both lambdas only fill `settling`. The storing steps work on the same database, so they must
    // run after `hold` has gone out of scope.
    const auto local_error = [&](const std::optional<std::string>& project_id, const AppError& error) {
        settling = Settling{Settling::Kind::LocalError, error.to_string(), project_id};
        return std::nullopt;
    };
    const auto skipped = [&](const std::string& project_id, std::string_view code, bool post_notice) {
        settling = Settling{Settling::Kind::Skipped, std::string(code), project_id, post_notice};
        return std::nullopt;
    };
    auto found = db::queries::find_receipt(connection, receipt_id);
    if (!found) return local_error(std::nullopt, found.error());
    // With the receipt gone there is nothing to judge; the check is neither settled nor sent.
    if (!*found) return std::nullopt;
    const auto& receipt = **found;
    auto latest = db::queries::latest_receipt_for_task(connection, receipt.task_id);
    if (!latest) return local_error(receipt.project_id, latest.error());
    // A task is judged on its latest receipt. If receipt B follows A for the same task, A's check
    // is settled as superseded, without a notice, and B's own check carries the judgement.
    if (!*latest || (*latest)->id != receipt.id) return skipped(receipt.project_id, zerk_error::kSuperseded, false);
    auto settings = effective_zerk_settings(connection, receipt.project_id);
    if (!settings) return local_error(receipt.project_id, settings.error());
    auto input = gather_ticket_commits(connection, receipt, *settings);
    if (!input) return local_error(receipt.project_id, input.error());
    // An empty file list means there is no change to judge, so the check is settled without a
    // call, this time with a notice.
    if (input->files.empty()) return skipped(receipt.project_id, zerk_error::kNoAttributable, true);
    auto withheld = count_withheld_unexplained(receipt);
    if (!withheld) return local_error(receipt.project_id, withheld.error());
    return Gathered{receipt.project_id, std::move(*input), static_cast<std::int64_t>(*withheld)};
}

// Runs after `gather_check` has returned and its lock is free. A skip made there carries a project
// id; a local error may lack one, when the receipt itself could not be read.
void store_settling(const JudgementContext& context, std::stop_token stop, const std::string& receipt_id,
                    const Settling& settling) {
    if (settling.kind == Settling::Kind::LocalError) {
        return store_local_error(context, stop, receipt_id, settling.project_id, settling.code_or_error);
    }
    store_skipped(context, stop, settling.post_notice, receipt_id, settling.project_id.value_or(std::string()),
                  settling.code_or_error);
}

// The three tries of one packet and what each reply leads to.
Next send_check(const JudgementContext& context, std::string_view gateway, const std::string& receipt_id,
                const Gathered& gathered, receipt::ZerkPacket& packet, std::stop_token stop,
                const RetryDelays& delays) {
    const std::int64_t withheld = gathered.files_withheld;
    const std::string& project_id = gathered.project_id;
    if (gateway.empty()) {
        // Nothing can be sent without a trusted address; retrying would only wait.
        logging::warn(kCheckTarget, "zerk check not sent: worker unreachable; left queued until the next drain",
                      {{"receipt_id", receipt_id}, {"error", gateway::kGatewayUrlMissing}});
        // Nothing is written on this path, so it does not count as an unanswered drain.
        return Next::Stop;
    }
    // Tries and waits alternate: try 1, `delays.first`, try 2, `delays.second`, try 3. The last
    // try does not wait; it settles the check or ends the pass.
    for (int attempt = 1; attempt <= kTries; ++attempt) {
        packet.turn_id = zerk_turn_id(receipt_id, unix_millis_now(), attempt);
        JudgeReply reply = context.judge(gateway, packet, stop);
        // An exit during the call leaves the check pending for the next start, whatever came back.
        if (stop.stop_requested()) return Next::Stop;
        const bool last = attempt == kTries;
        const auto wait_and_retry = [&] {
            // Called only after try 1 or 2, since the callers test `last` first. False means a
            // stop request came during the wait, and the callers then return without writing.
            return core::sleep_unless_stopped(stop, attempt == 1 ? delays.first : delays.second);
        };

        if (const auto* answered = reply.as<JudgeAnswered>()) {
            // A 2xx answer that cannot be used is not tried again: the parse error becomes the
            // stored result and the pass goes on.
            auto parsed = parse_judge_answer(*answered->answer, packet);
            const JudgedAnswer answer = parsed ? JudgedAnswer(std::move(*parsed)) : JudgedAnswer(parsed.error());
            store_answer(context, stop, receipt_id, project_id, withheld, answer, packet);
            return Next::GoOn;
        }
        if (const auto* refused = reply.as<JudgeRefused>()) {
            const logging::Fields fields = {{"receipt_id", receipt_id}, {"status", refused->status}, {"code", refused->code}};
            switch (refused->status) {
                case 401:
                case 429:
                case 503:
                    // These three statuses concern the service or session rather than this check,
                    // so nothing is written and the pass ends.
                    logging::info(kCheckTarget, "zerk check refused; left queued until the next drain", fields);
                    return Next::Stop;
                case 403:
                    logging::info(kCheckTarget, "zerk check refused; queue stopped until the next build", fields);
                    // Unlike the group above, 403 is stored on this check before the pass ends.
                    // The report is notified only if the store changed the row.
                    if (store_refusal(context, stop, receipt_id, withheld, refused->code)) notify_task_report(context, project_id);
                    return Next::Stop;
                case 502:
                    // 502 is the one status that is tried again. It shares the attempt count with
                    // unreachable replies, so a 502, a timeout and another 502 use up all three
                    // tries. The `continue` belongs to the `for` loop, not the switch.
                    if (!last) {
                        if (!wait_and_retry()) return Next::Stop;
                        continue;
                    }
                    logging::warn(kCheckTarget, "zerk check refused 502 on every try",
                                  {{"receipt_id", receipt_id}, {"code", refused->code}});
                    // Counts one unanswered drain; the check is settled once that count reaches
                    // the limit in `store_unanswered`.
                    store_unanswered(context, stop, receipt_id, project_id, withheld);
                    return Next::Stop;
                // Any other status settles this check with its code and lets the pass go on. A 2xx
                // reply whose body is not JSON also lands here, as `INVALID_RESPONSE`.
                default:
                    if (store_refusal(context, stop, receipt_id, withheld, refused->code)) notify_task_report(context, project_id);
                    return Next::GoOn;
            }
        }
        if (const auto* unreachable = reply.as<JudgeUnreachable>()) {
            if (!last) {
                if (!wait_and_retry()) return Next::Stop;
                continue;
            }
            // The last try alone decides what is recorded: a timeout counts as an unanswered
            // drain, while a failure to connect writes nothing.
            if (unreachable->timed_out) {
                logging::warn(kCheckTarget, "zerk check not answered on any try",
                              {{"receipt_id", receipt_id}, {"error", unreachable->message}});
                store_unanswered(context, stop, receipt_id, project_id, withheld);
            } else {
                logging::warn(kCheckTarget, "zerk check not sent: worker unreachable; left queued until the next drain",
                              {{"receipt_id", receipt_id}, {"error", unreachable->message}});
            }
            return Next::Stop;
        }
        // Only the signed-out reply gets this far; the branches above return or continue for the
        // other three kinds.
        logging::debug(kCheckTarget, "zerk check not sent: signed out; left queued", {{"receipt_id", receipt_id}});
        return Next::Stop;
    }
    return Next::Stop;
}

// The order matters: `gather_check` returns first, which frees the database lock, and only then
// may a settling be stored, the registry locked or a reusable answer looked up.
Next handle_check(const JudgementContext& context, std::string_view gateway, const std::string& receipt_id,
                  std::stop_token stop, const RetryDelays& delays) {
    Next next = Next::GoOn;
    std::optional<Settling> settling;
    auto gathered = gather_check(context, receipt_id, next, settling);
    if (settling) store_settling(context, stop, receipt_id, *settling);
    if (!gathered) return next;
    // The registry is asked only when diffs are to be sent and the main database gave no folder.
    // Doing it here keeps its lock from being taken inside the gather hold.
    if (gathered->input.send_diffs && !gathered->input.repo_root) {
        gathered->input.repo_root = registry_root(context, gathered->project_id);
    }
    // The turn id stays empty here because `send_check` sets a new one for each try.
    // `files_withheld` is added by hand, before the packet is compared or sent.
    receipt::ZerkPacket packet = build_zerk_packet(gathered->input, std::string());
    packet.files_withheld = static_cast<std::uint64_t>(gathered->files_withheld);
    // A reused answer goes through the same `store_answer` as a fresh one, so it gets the same
    // decision, kept packet and notice, but no judge call is made.
    if (auto reused = find_reusable_zerk_check(*context.db, packet, receipt_id)) {
        store_answer(context, stop, receipt_id, gathered->project_id, gathered->files_withheld,
                     JudgedAnswer(std::move(*reused)), packet);
        return Next::GoOn;
    }
    return send_check(context, gateway, receipt_id, *gathered, packet, stop, delays);
}

}  // namespace

// Receipt "r1" at 1700000000000 on try 2 gives "zerk-r1-1700000000000-2".
std::string zerk_turn_id(std::string_view receipt_id, std::int64_t unix_ms, int attempt) {
    return fmt::format("zerk-{}-{}-{}", receipt_id, unix_ms, attempt);
}

PassEnd run_pending(const JudgementContext& context, std::string_view gateway, std::stop_token stop,
                    RetryDelays delays) {
    // Holds the ids taken up in this pass. Some stay pending after being handled, and without this
    // set the loop would list them again without end.
    std::set<std::string> tried;
    while (!stop.stop_requested()) {
        std::vector<std::string> pending;
        {
            // The lock lives only in this block, since `handle_check` takes it again.
            auto locked = db::db_lock_guard(*context.db, "zerk::run_pending");
            if (locked.poisoned) return PassEnd::Stop;
            // The limit grows with `tried` because tried checks may still be pending and fill the
            // front of the list. After 25 such checks the query asks for 50, which leaves room for
            // 25 new ones.
            auto read = db::queries::pending_zerk_checks(*locked.guard, tried.size() + kPendingBatch);
            if (read) {
                pending = std::move(*read);
            } else {
                // `pending` stays empty after a failed read, so the batch is empty and the pass
                // ends below.
                logging::warn(kTarget, "zerk check queue not read; nothing sent this drain",
                              {{"error", read.error().to_string()}});
            }
        }
        std::vector<std::string> batch;
        for (auto& id : pending) {
            if (batch.size() == kPendingBatch) break;
            if (!tried.contains(id)) batch.push_back(std::move(id));
        }
        if (batch.empty()) return PassEnd::Drained;
        for (const auto& id : batch) {
            // Marked before the claim, so a check that is in flight elsewhere is passed over once
            // and not offered again in this pass.
            tried.insert(id);
            // The claim lives until the end of this loop step and so covers gathering, sending and
            // storing.
            auto claim = receipt::claim_in_flight(id);
            if (!claim) continue;
            if (handle_check(context, gateway, id, stop, delays) == Next::Stop) return PassEnd::Stop;
            if (stop.stop_requested()) return PassEnd::Stop;
        }
    }
    return PassEnd::Stop;
}

}  // namespace kestrune::services::judgement
