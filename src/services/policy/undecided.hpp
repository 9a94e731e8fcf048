// Receipts waiting for a stored decision. A reader that computed a fresh decision marks the receipt
// undecided; the judgement worker of its database drains the marks and stores each decision.
//
// The registry is process-wide: the canonical path of a database file to the sorted set of its
// marked receipt ids, behind one mutex that is never held across database work. It is not stored;
// marks still in it when the program ends are lost (a later reader marks again).
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>

namespace kestrune::db {
class Connection;
class DbMutex;
}  // namespace kestrune::db
namespace kestrune::sync {
class EntityEvents;
}

namespace kestrune::services::policy {

// Wakes the judgement worker of the database at a canonical path; answers whether one was woken.
using UndecidedWake = std::function<bool(const std::filesystem::path& canonical_db_path)>;

// Installed by the judgement worker's start. Until then a mark is recorded and answers false.
void install_undecided_wake(UndecidedWake wake);

// Adds the id under the connection's canonical file path and wakes that database's worker; the
// wake's answer. False, with nothing added, for a database without a file.
bool mark_receipt_undecided(db::Connection& connection, std::string_view receipt_id);

// Takes the database's whole set under "policy::undecided::take", then decides each id under
// "policy::undecided::decide" (skipping receipts that got a verdict, lost their answered check,
// have a standing risk, already have a decision, or are no longer their ticket's latest) and sends
// one "task_report" notice per stored decision after the lock is released. A poisoned lock at a
// decide step puts the rest back. A decision that meets another connection's write lock gives the
// lock back at once and is decided afresh after a pause off it; `stop` (the exit) ends the tries
// and puts the rest back. Returns how many decisions it stored. `events` may be null.
std::size_t decide_undecided(db::DbMutex& db, sync::EntityEvents* events, std::stop_token stop = {});

// Tests: the marked ids of a canonical database path.
std::set<std::string> undecided_ids_for(const std::filesystem::path& canonical_db_path);

}  // namespace kestrune::services::policy
