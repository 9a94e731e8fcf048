/*
 * Keeps receipt ids per database file in a process-wide registry and later stores a decision for
 * each id that still needs one. `mark_receipt_undecided` adds an id and calls the installed wake;
 * `decide_undecided` takes the whole set, runs `decide_one` on each id and puts back what it could
 * not reach. The registry and the wake have separate mutexes, each held only for a short copy or
 * edit. The database lock is taken anew for each decision, so other work can run between two
 * receipts.
 */
#include "services/policy/undecided.hpp"

#include <map>
#include <optional>
#include <system_error>
#include <vector>

#include "core/poison_mutex.hpp"
#include "db/busy_error.hpp"
#include "db/busy_retry.hpp"
#include "db/lock_guard.hpp"
#include "db/queries/project_settings.hpp"
#include "db/queries/receipt_verdicts.hpp"
#include "db/queries/receipts.hpp"
#include "db/queries/zerk_checks.hpp"
#include "logging/log.hpp"
#include "services/policy/decide.hpp"
#include "services/policy/evaluate_risk.hpp"
#include "services/projects/project_settings.hpp"
#include "sync/entity_events.hpp"

namespace kestrune::services::policy {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::services::receipt::policy::undecided";
const std::string kTaskReportEntity = "task_report";
constexpr db::PutOffNote kPutOff{kTarget, "policy: requested decision put off: another connection holds the write lock"};

using Registry = std::map<std::filesystem::path, std::set<std::string>>;

core::PoisonMutex<Registry>& registry() {
    // Never deleted, so the object is still valid for a thread that runs while the program's
    // statics are being destroyed.
    static auto* marks = new core::PoisonMutex<Registry>();
    return *marks;
}

core::PoisonMutex<UndecidedWake>& installed_wake() {
    static auto* wake = new core::PoisonMutex<UndecidedWake>();
    return *wake;
}

// None for a database without a file, or one whose file cannot be resolved.
std::optional<std::filesystem::path> canonical_db_path(const db::Connection& connection) {
    const auto& path = connection.path();
    if (path.empty() || path == ":memory:") return std::nullopt;
    std::error_code error;
    // Resolves links and relative parts, so that two spellings of one file share a registry key.
    // The file has to exist for this to succeed.
    auto canonical = std::filesystem::canonical(path, error);
    if (error) return std::nullopt;
    return canonical;
}

std::set<std::string> take_marks(const std::filesystem::path& key) {
    auto marks = registry().lock_ignoring_poison();
    auto found = marks->find(key);
    if (found == marks->end()) return {};
    std::set<std::string> taken = std::move(found->second);
    // Found and erased in one hold of the mutex: an id marked after this starts a new set and
    // waits for the next drain.
    marks->erase(found);
    return taken;
}

void put_back(const std::filesystem::path& key, std::set<std::string>::const_iterator from,
              std::set<std::string>::const_iterator to) {
    // Merges into whatever was marked in the meantime; the set drops an id that is present twice.
    auto marks = registry().lock_ignoring_poison();
    (*marks)[key].insert(from, to);
}

enum class Outcome { Stored, Skipped };

// One marked receipt under the decide lock: it is decided only while it still waits for a stored
// decision (no verdict, an answered check, no standing risk, no entry, still its ticket's latest).
Result<Outcome> decide_one(db::Connection& connection, const std::string& receipt_id, std::string& project_id) {
    auto receipt = db::queries::find_receipt(connection, receipt_id);
    if (!receipt) return fail(receipt.error());
    if (!*receipt) return Outcome::Skipped;
    auto check = db::queries::get_zerk_check(connection, receipt_id);
    if (!check) return fail(check.error());
    if (!*check) return Outcome::Skipped;
    auto verdict = db::queries::latest_verdict_for_receipt(connection, receipt_id);
    if (!verdict) return fail(verdict.error());
    auto settings = db::queries::read_zerk_settings(connection, (*receipt)->project_id);
    if (!settings) return fail(settings.error());
    PolicyParams params;
    // While the policy is locked the defaults of `PolicyParams` stand, whatever the project has
    // stored.
    if (!projects::zerk_policy_locked()) params = PolicyParams{settings->cost_ratio, settings->alert_on_deterministic};

    const ReceiptVerdict* verdict_row = *verdict ? &**verdict : nullptr;
    auto with_prompts = evaluate_policy(connection, **receipt, &**check, verdict_row, params);
    if (!with_prompts) return fail(with_prompts.error());
    if (verdict_row != nullptr || !is_answered_check(&**check)) return Outcome::Skipped;
    // Reuses the evaluation made above. It comes after the cheap verdict test, so a receipt with a
    // verdict never gets this far.
    auto risk = latest_risk_time(connection, **receipt, std::nullopt, *with_prompts);
    if (!risk) return fail(risk.error());
    if (*risk) return Outcome::Skipped;
    auto stored = stored_rung(connection, receipt_id);
    if (!stored) return fail(stored.error());
    if (*stored) return Outcome::Skipped;
    // A newer receipt of the ticket makes this one's decision pointless, so nothing is written for
    // it.
    auto latest = is_latest_receipt(connection, **receipt);
    if (!latest) return fail(latest.error());
    if (!*latest) return Outcome::Skipped;
    auto persisted = persist_decision(connection, **receipt, &**check, params.cost_ratio, true);
    if (!persisted) return fail(persisted.error());
    project_id = (*receipt)->project_id;
    return Outcome::Stored;
}

}  // namespace

void install_undecided_wake(UndecidedWake wake) { *installed_wake().lock_ignoring_poison() = std::move(wake); }

bool mark_receipt_undecided(db::Connection& connection, std::string_view receipt_id) {
    const auto key = canonical_db_path(connection);
    if (!key) return false;
    // The id goes in before the wake is called; a worker woken first could drain the registry and
    // miss it. The mutex is released at the end of this statement.
    registry().lock_ignoring_poison()->operator[](*key).insert(std::string(receipt_id));
    // Copies the function so that its mutex is free again before the call, and a wake that takes
    // its time blocks no other marker.
    UndecidedWake wake = *installed_wake().lock_ignoring_poison();
    return wake ? wake(*key) : false;
}

std::set<std::string> undecided_ids_for(const std::filesystem::path& canonical_db_path) {
    auto marks = registry().lock_ignoring_poison();
    auto found = marks->find(canonical_db_path);
    return found == marks->end() ? std::set<std::string>{} : found->second;
}

std::size_t decide_undecided(db::DbMutex& db, sync::EntityEvents* events, std::stop_token stop) {
    std::optional<std::filesystem::path> key;
    std::set<std::string> taken;
    {
        // This hold covers only reading the path and taking the marks; it ends with the block,
        // before the first decision.
        auto locked = db::lock_db(db, "policy::undecided::take");
        if (!locked) return 0;
        key = canonical_db_path(**locked);
        if (!key) return 0;
        taken = take_marks(*key);
    }
    std::size_t count = 0;
    for (auto id = taken.begin(); id != taken.end(); ++id) {
        std::string project_id;
        bool poisoned = false;
        // Another connection's write lock is not waited out under the main lock, with every request
        // queued behind the decision: it is put off and decided afresh after a pause.
        const auto lock = [&] {
            auto locked = db::lock_db(db, "policy::undecided::decide");
            // Tells a lock that could not be taken apart from a decision that failed, which
            // `outcome` alone would not show. A further try overwrites the value.
            poisoned = !locked;
            return locked;
        };
        const auto decide = [&](db::Connection& connection) { return decide_one(connection, *id, project_id); };
        Result<Outcome> outcome = db::write_turn(stop, lock, kPutOff, {{"receipt_id", *id}}, decide);
        // A later drain retries what this one could not reach (a poisoned lock, the exit meanwhile).
        if (poisoned || (!outcome && db::is_busy_error(outcome.error()))) {
            // The range starts at the current id: with a, b and c taken and b unreachable, b and c
            // go back and a does not.
            put_back(*key, id, taken.end());
            return count;
        }
        if (!outcome) {
            logging::warn(kTarget, "policy: requested decision not persisted",
                          {{"receipt_id", *id}, {"error", outcome.error().to_string()}});
            // Any other failure drops the mark, so one receipt that keeps failing cannot hold up
            // those after it.
            continue;
        }
        if (*outcome != Outcome::Stored) continue;
        if (events != nullptr) events->notify(project_id, std::span<const std::string>(&kTaskReportEntity, 1));
        ++count;
    }
    return count;
}

}  // namespace kestrune::services::policy
