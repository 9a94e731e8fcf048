// Reuse of an earlier answer: a packet whose hash equals that of the newest earlier answered
// check of the same task is not sent again; that answer is copied into a check for the current
// receipt, with no tokens and no credits, and with the current packet's criteria and diffed paths.
// Only the newest earlier answered check counts: an older one with the same hash behind a newer
// one with another hash is not reused.
#pragma once

#include <optional>
#include <string_view>

#include "core/app_error.hpp"
#include "db/queries/zerk_checks.hpp"
#include "services/receipt/packet_forms.hpp"

namespace kestrune::db {
class Connection;
class DbMutex;
}  // namespace kestrune::db

namespace kestrune::services::judgement {

// The check record that carries the earlier answer for `packet.receipt_id`, or none when there is
// no earlier answered check of `task_id`, the packet has no hash, or the hashes differ. The caller
// holds the main connection under the labelled lock. Database failures are returned.
Result<std::optional<db::queries::ZerkCheck>> reused_zerk_check(db::Connection& connection, std::string_view task_id,
                                                                const receipt::ZerkPacket& packet);

// The same under the lock labelled "zerk::packet", looking the receipt's task up first. Every
// failure (poisoned lock, unknown receipt, database error; only the last is logged, "zerk packet
// not compared; sending it") counts as nothing to reuse. Never fails.
std::optional<db::queries::ZerkCheck> find_reusable_zerk_check(db::DbMutex& db, const receipt::ZerkPacket& packet,
                                                               std::string_view receipt_id);

}  // namespace kestrune::services::judgement
