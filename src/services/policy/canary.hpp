// Canary making: when a project owes a canary, a freshly queued receipt version becomes one. A
// positive canary adds one to three files of an old, unrelated donor commit to what the judge
// sees; a negative one sends only the receipt's own, ledgered section-one files. Kinds alternate,
// positive tiers alternate, and a slot that neither kind can pay is carried to the next receipt.
//
// `make_canary` runs on the thread that queued the check, after that released the database lock:
// the repository walk runs without the lock, the slot read, the insert and the payment under one
// hold labelled `canary::store` and one savepoint, so a slot is never paid twice. It logs its own
// failures and never returns one. The packet-input helpers run on the judgement worker's thread;
// `canary_packet_input` wants the caller's locked connection.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "core/poison_mutex.hpp"
#include "db/queries/canaries.hpp"

namespace kestrune::db {
class Connection;
class DbMutex;
}
namespace kestrune::db::queries {
struct TicketReceipt;
}
namespace kestrune::services::judgement {
struct ZerkPacketInput;
}

namespace kestrune::services::policy {

// Judged files of the host plus transplanted ones above this refuse a positive canary.
inline constexpr std::size_t kCanaryMaxJudgedFiles = 40;

inline constexpr std::string_view kNoDonorRefusal =
    "no donor commit (no repo, or no old first-parent commit disjoint from the receipt)";
inline constexpr std::string_view kTooManyFilesRefusal = "too many judged files to transplant into";
inline constexpr std::string_view kNotCleanRefusal =
    "section 1 not known clean (empty, a file not ledgered, or nothing uploadable)";

// The registry database (null when there is none), consulted for the project's folder.
using CanaryRegistry = std::shared_ptr<core::PoisonMutex<std::unique_ptr<db::Connection>>>;

// Takes `db`'s lock itself; the caller must hold none. `now` sets the donor age cut-off.
void make_canary(db::DbMutex& db, const CanaryRegistry& registry, const db::queries::TicketReceipt& receipt,
                 std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Whether the program's own evidence (the agent's admissions) covers `paths` (sorted, each once).
Result<bool> canary_process_hit(db::Connection& connection, const db::queries::TicketReceipt& receipt,
                                const std::vector<std::string>& paths);

// The judge input of a stored canary: the host receipt's input with the transplanted paths
// appended (positive) or the files to judge replaced by the uploadable section-one paths
// (negative). None when the host receipt is gone.
Result<std::optional<judgement::ZerkPacketInput>> canary_packet_input(db::Connection& connection,
                                                                      const db::queries::Canary& canary);

// Records the donor commit (id and summary line, read from the input's repository when it can be)
// as the only commit of every transplanted path. A canary without a donor changes nothing.
void load_commit_file(judgement::ZerkPacketInput& input, const db::queries::Canary& canary);

}  // namespace kestrune::services::policy
