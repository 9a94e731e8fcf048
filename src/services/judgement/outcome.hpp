// Storing what became of a pending judgement check: the judge's answer (with the policy decision,
// the kept packet and the desktop notice it calls for), a refusal, a skip, a local failure, or one
// more drain without an answer (the third settles it as TRANSPORT). Every change of a check row
// queues one entities-changed "task_report" notice; a write to a settled row changes nothing and
// notifies nothing. Desktop notices are decided under the hold and shown after it is released,
// through the process-wide alert notifier.
//
// Each step's writes are one transaction, which one that meets another connection's write lock
// gives up at once and takes again after a pause off the lock (store_turn.hpp), until it is stored
// or `stop` (the program's exit) ends the tries with the check left pending and nothing written.
// None of the steps fails towards its caller; failures are logged (target
// "kestrune_lib::services::receipt::zerk::check").
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
namespace kestrune::db::queries {
struct ZerkCheck;
}
namespace kestrune::services::receipt {
struct ZerkPacket;
}

namespace kestrune::services::judgement {

struct JudgementContext;

inline constexpr std::int64_t kUnansweredDrainLimit = 3;

// The judge's answer as a check record, or the error code that replaces an unusable one.
using JudgedAnswer = std::variant<db::queries::ZerkCheck, std::string>;

void store_answer(const JudgementContext& context, std::stop_token stop, std::string_view receipt_id,
                  std::string_view project_id, std::int64_t files_withheld, const JudgedAnswer& answer,
                  const receipt::ZerkPacket& packet);

// True when the row changed; the caller queues the entities-changed notice.
bool store_refusal(const JudgementContext& context, std::stop_token stop, std::string_view receipt_id,
                   std::int64_t files_withheld, std::string_view code);

void store_unanswered(const JudgementContext& context, std::stop_token stop, std::string_view receipt_id,
                      std::string_view project_id, std::int64_t files_withheld);

// A check the gathering settled without a send. The decided notice is shown only with
// `post_notice` (a superseded check shows none).
void store_skipped(const JudgementContext& context, std::stop_token stop, bool post_notice, std::string_view receipt_id,
                   std::string_view project_id, std::string_view code);

// A check whose request could not be assembled (`error` is only logged).
void store_local_error(const JudgementContext& context, std::stop_token stop, std::string_view receipt_id,
                       const std::optional<std::string>& project_id, std::string_view error);

}  // namespace kestrune::services::judgement
