#include "services/judgement/store_turn.hpp"

#include <fmt/format.h>

#include "core/poison_mutex.hpp"
#include "db/busy_error.hpp"
#include "db/busy_retry.hpp"
#include "db/busy_wait_off.hpp"
#include "db/lock_guard.hpp"
#include "db/savepoint.hpp"
#include "logging/log.hpp"

namespace kestrune::services::judgement {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::services::receipt::zerk::check";
constexpr std::string_view kSavepoint = "zerk_store";
constexpr db::RollbackReport kRollbackReport{kTarget, "zerk check store not rolled back"};

}  // namespace

Result<void> store_turn(db::DbMutex& db, const char* label, std::stop_token stop,
                        const std::function<Result<void>(db::Connection&)>& work) {
    return db::retry_while_busy(stop, [&]() -> Result<void> {
        auto held = db::db_lock_guard(db, label);
        if (held.poisoned) return fail(AppError::internal(fmt::format("db lock poisoned: {}", core::kPoisonedLockText)));
        db::Connection& connection = *held.guard;
        const db::BusyWaitOff no_wait(connection);
        auto stored = db::in_savepoint(connection, kSavepoint, kRollbackReport, [&] { return work(connection); });
        if (!stored && db::is_busy_error(stored.error())) {
            logging::debug(kTarget, "zerk check store put off: another connection holds the write lock",
                           {{"holder", label}});
        }
        return stored;
    });
}

}  // namespace kestrune::services::judgement
