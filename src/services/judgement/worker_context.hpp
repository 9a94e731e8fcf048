// What the judgement worker and its steps need of the running program: the main database, the
// project registry, the entities-changed queue, the judge call and the canary steps. The boot
// builds one from the application state (the judge call bound to the gateway client and the
// signed-in bearer); tests and benchmarks bind their own. The worker holds it weakly, so it never keeps the program's
// databases alive.
#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <string_view>

#include "core/poison_mutex.hpp"
#include "services/judgement/judge_call.hpp"

namespace kestrune::db {
class Connection;
class DbMutex;
}  // namespace kestrune::db
namespace kestrune::sync {
class EntityEvents;
}
namespace kestrune::db::queries {
struct TicketReceipt;
}
namespace kestrune::services::receipt {
struct ZerkPacket;
}

namespace kestrune::services::judgement {

// One judge call: the packet to the gateway at the base address. Blocks; must give up when `stop`
// is requested (the reply then counts as no answer). Runs with no database lock held.
using JudgeCall =
    std::function<JudgeReply(std::string_view gateway, const receipt::ZerkPacket& packet, std::stop_token stop)>;

struct JudgementContext {
    using GuardedConnection = core::PoisonMutex<std::unique_ptr<db::Connection>>;
    std::shared_ptr<db::DbMutex> db;
    // The registry database; null when unavailable.
    std::shared_ptr<GuardedConnection> registry;
    // Null: no entities-changed notices.
    std::shared_ptr<sync::EntityEvents> events;
    JudgeCall judge;
    // Makes a canary of a freshly queued receipt when its project owes one; runs with no lock held.
    // Empty: no canaries are made.
    std::function<void(const db::queries::TicketReceipt& receipt)> make_canary;
    // Checks at most one stored canary against the gateway; the drain's last step. The stop token
    // ends its judge call at exit, as for a real check. Empty: none.
    std::function<void(std::string_view gateway, std::stop_token stop)> check_canaries;
};

// Queues one entities-changed notice naming "task_report" for the project (nothing without events).
void notify_task_report(const JudgementContext& context, std::string_view project_id);

}  // namespace kestrune::services::judgement
