/*
 * Sends at most one unanswered canary per call to the judge and records either its answer or a
 * counted attempt. check_canaries claims a candidate; check_one gathers its input under the
 * database lock, then builds the packet and calls the judge with that lock released. settle turns
 * the reply into store_canary_answer, fail_canary or no write at all. Both writers go through
 * store_turn, and failures end in the log because the entry points return nothing.
 */
#include "services/judgement/canary_check.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/poison_mutex.hpp"
#include "db/lock_guard.hpp"
#include "db/queries/canaries.hpp"
#include "db/queries/project_roots.hpp"
#include "logging/log.hpp"
#include "services/judgement/judge_answer.hpp"
#include "services/judgement/judge_call.hpp"
#include "services/judgement/packet.hpp"
#include "services/judgement/store_turn.hpp"
#include "services/judgement/worker_context.hpp"
#include "services/policy/canary.hpp"
#include "services/policy/recall.hpp"
#include "services/receipt/run.hpp"
#include "util/time.hpp"

namespace kestrune::services::judgement {

namespace {

using db::queries::Canary;

constexpr std::string_view kTarget = "kestrune_lib::services::receipt::zerk::check_canary";

// The candidates, oldest first; a failed listing is logged and reads as none.
std::vector<Canary> list_candidates(db::DbMutex& db) {
    // The guard ends with this function, so the rows are handed out by value and the lock is free
    // while a canary is worked on. A poisoned lock gives an empty list without a log line here.
    auto held = db::db_lock_guard(db, "canary::list");
    if (held.poisoned) return {};
    auto listed = db::queries::list_unanswered_canaries(*held.guard, kCanaryListSize);
    if (listed) return std::move(*listed);
    logging::warn(kTarget, "canaries not listed", {{"error", listed.error().to_string()}});
    return {};
}

// The canary's judge input, built from the row as re-read under the lock.
enum class Gathered { Input, Silent, Failed, HostGone };
// input is set only for Input and error only for Failed. The default state is Silent, so a bare {}
// return leaves the canary untouched and counts no attempt.
struct Gathering {
    Gathered state = Gathered::Silent;
    std::optional<ZerkPacketInput> input;
    std::string error;
};

Gathering gather(db::DbMutex& db, const Canary& listed) {
    auto held = db::db_lock_guard(db, "canary::gather");
    if (held.poisoned) return {};
    // The lock was released after the listing, so this read finds out whether the canary still
    // exists and is still unanswered. The input below is made from the listed copy.
    auto current = db::queries::get_canary(*held.guard, listed.id);
    // Gone, answered meanwhile, or unreadable: left for a later drain, silently.
    if (!current || !*current || (*current)->zerk_p) return {};
    auto input = policy::canary_packet_input(*held.guard, listed);
    if (!input) return Gathering{Gathered::Failed, std::nullopt, input.error().to_string()};
    if (!*input) return Gathering{Gathered::HostGone, std::nullopt, {}};
    return Gathering{Gathered::Input, std::move(*input), {}};
}

// Best effort: a root already present is kept, and without a registry, its lock or a known path
// the input simply stays without one. gather has released the main database lock by now, so this
// function does not hold both.
void fill_root_from_registry(const JudgementContext& context, ZerkPacketInput& input) {
    if (input.repo_root || !context.registry) return;
    auto registry = context.registry->lock();
    if (!registry || !**registry) return;
    auto path = db::queries::registry_project_path(***registry, input.project_id);
    if (path && *path) input.repo_root = **path;
}

// What one reply does to the canary (see the header).
void settle(const JudgementContext& context, const Canary& canary, const ZerkPacket& packet, const JudgeReply& reply,
            std::stop_token stop) {
    if (const auto* answered = reply.as<JudgeAnswered>()) {
        auto check = parse_judge_answer(*answered->answer, packet);
        // An answer that parses but lacks p_off_plan counts as a failed attempt too, since that
        // probability is what gets stored.
        if (!check || !check->p_off_plan) {
            fail_canary(context, canary.id, "INVALID_RESPONSE", stop);
            return;
        }
        store_canary_answer(context, canary, *check->p_off_plan, check->credits, stop);
        return;
    }
    if (const auto* refused = reply.as<JudgeRefused>()) {
        // These statuses count no attempt, so the canary stays unanswered for a later drain. Other
        // refusals use up one of kCanaryAttemptLimit.
        if (refused->status == 401 || refused->status == 429 || refused->status == 503) {
            logging::info(kTarget, "canary refused; left pending",
                          {{"canary_id", canary.id}, {"status", refused->status}, {"code", refused->code}});
            return;
        }
        // Status 502 with code "upstream" is logged as "502 upstream"; another counted status with
        // code "bad_input" as just "bad_input".
        fail_canary(context, canary.id, refused->status == 502 ? fmt::format("502 {}", refused->code) : refused->code,
                    stop);
        return;
    }
    if (const auto* unreachable = reply.as<JudgeUnreachable>()) {
        // A timeout counts as an attempt, but a worker that could not be reached does not, so a
        // long spell offline does not use up the canary's attempts.
        if (unreachable->timed_out) {
            fail_canary(context, canary.id, fmt::format("timeout: {}", unreachable->message), stop);
            return;
        }
        logging::info(kTarget, "canary not sent: worker unreachable; left pending",
                      {{"canary_id", canary.id}, {"error", unreachable->message}});
        return;
    }
    logging::debug(kTarget, "canary not sent: signed out", {{"canary_id", canary.id}});
}

void check_one(const JudgementContext& context, const Canary& canary, std::string_view gateway_url,
               std::stop_token stop) {
    Gathering gathered = gather(*context.db, canary);
    switch (gathered.state) {
        case Gathered::Silent:
            return;
        case Gathered::Failed:
            fail_canary(context, canary.id, gathered.error, stop);
            return;
        case Gathered::HostGone:
            fail_canary(context, canary.id, "HOST_GONE", stop);
            return;
        case Gathered::Input:
            break;
    }
    ZerkPacketInput& input = *gathered.input;
    fill_root_from_registry(context, input);
    policy::load_commit_file(input, canary);
    // The millisecond stamp tells retries apart: canary "c7" at 1700000000000 gives
    // "zerk-canary-c7-1700000000000".
    const ZerkPacket packet =
        build_zerk_packet(input, fmt::format("zerk-canary-{}-{}", canary.id, util::time::unix_millis_now()));
    // Tested before the judge is looked at, so an empty packet counts an attempt even when no
    // judge is set, whereas a missing judge alone counts none.
    if (packet.unexplained.empty()) {
        fail_canary(context, canary.id, "NOTHING_UPLOADABLE", stop);
        return;
    }
    if (!context.judge) return;
    settle(context, canary, packet, context.judge(gateway_url, packet, stop), stop);
}

}  // namespace

void check_canaries(const JudgementContext& context, std::string_view gateway_url, std::stop_token stop) {
    if (!context.db) return;
    for (const Canary& canary : list_candidates(*context.db)) {
        auto claim = receipt::claim_in_flight("canary:" + canary.id);
        // A canary already claimed elsewhere is passed over for the next oldest. The first one
        // claimed here ends the loop whatever becomes of it, even when gather finds nothing to do.
        if (!claim) continue;
        check_one(context, canary, gateway_url, stop);
        return;  // one canary per drain; the claim goes with this scope
    }
}

void fail_canary(const JudgementContext& context, std::string_view canary_id, std::string_view why,
                 std::stop_token stop) {
    // Logged before the write, because the reason is not stored: the database gets only the id and
    // the attempt limit.
    logging::info(kTarget, "canary not answered; attempt counted", {{"canary_id", canary_id}, {"why", why}});
    if (!context.db) return;
    auto counted = store_turn(*context.db, "canary::fail", stop, [&](db::Connection& connection) -> Result<void> {
        auto done = db::queries::count_canary_attempt(connection, canary_id, kCanaryAttemptLimit);
        if (!done) return fail(std::move(done.error()));
        return {};
    });
    if (!counted) {
        logging::warn(kTarget, "canary attempt not counted", {{"canary_id", canary_id}, {"error", counted.error().to_string()}});
    }
}

void store_canary_answer(const JudgementContext& context, const Canary& canary, double zerk_p,
                         std::optional<double> credits, std::stop_token stop) {
    if (!context.db) return;
    // The answer and the recall it refreshes are one write, taken again while another connection
    // holds the write lock: the answer, held only here, is not lost to a busy lock.
    auto stored = store_turn(*context.db, "canary::store", stop, [&](db::Connection& connection) -> Result<void> {
        auto written = db::queries::store_canary_answer(connection, canary.id, zerk_p, credits);
        if (!written) return fail(std::move(written.error()));
        // Nothing was written, so the recall has nothing new to reflect; the turn still ends as a
        // success and logs no warning.
        if (!*written) return {};
        auto refreshed = policy::update_canary_recall(connection, canary.project_id);
        if (!refreshed) return fail(std::move(refreshed.error()));
        return {};
    });
    if (!stored) {
        logging::warn(kTarget, "canary answer not stored", {{"canary_id", canary.id}, {"error", stored.error().to_string()}});
    }
}

}  // namespace kestrune::services::judgement
