/*
 * Runs the caller's writes in a savepoint within a write transaction. `store_turn` gives
 * `db::write_turn` a way to take the main lock and a body to run, and passes back its result.
 */
#include "services/judgement/store_turn.hpp"

#include <fmt/format.h>

#include "core/poison_mutex.hpp"
#include "db/busy_retry.hpp"
#include "db/lock_guard.hpp"
#include "db/savepoint.hpp"

namespace kestrune::services::judgement {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::services::receipt::zerk::check";
constexpr std::string_view kSavepoint = "zerk_store";
constexpr db::RollbackReport kRollbackReport{kTarget, "zerk check store not rolled back"};
constexpr db::PutOffNote kPutOff{kTarget, "zerk check store put off: another connection holds the write lock"};

}  // namespace

Result<void> store_turn(db::DbMutex& db, const char* label, std::stop_token stop,
                        const std::function<Result<void>(db::Connection&)>& work) {
    // Passed as a callable rather than a held guard, so that the lock can be taken afresh for a
    // later try.
    const auto lock = [&]() -> Result<db::DbLockGuard> {
        auto held = db::db_lock_guard(db, label);
        // A poisoned lock becomes an error here, so `work` never runs on that connection.
        if (held.poisoned) return fail(AppError::internal(fmt::format("db lock poisoned: {}", core::kPoisonedLockText)));
        return std::move(held.guard);
    };
    return db::write_turn(stop, lock, kPutOff, {{"holder", label}}, [&](db::Connection& connection) {
        return db::in_savepoint(connection, kSavepoint, kRollbackReport, [&] { return work(connection); });
    });
}

}  // namespace kestrune::services::judgement
