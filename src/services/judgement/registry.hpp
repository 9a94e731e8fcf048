// The process-wide registry of judgement workers: the canonical path of a main database file to
// the wake channel of its worker. Code that queues judgement work (a new receipt version, a
// receipt waiting for a policy decision) only wakes the worker of its database and returns.
//
// A wake never blocks and never runs judgement work; the registry mutex is held only for the map
// and the non-blocking send, so callers may hold the main database lock. Entries whose program
// state is gone are pruned at the next wake. Any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "core/channel.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::judgement {

struct JudgementContext;

// A wake carries no data; any number queued before a drain starts cause one drain.
struct ZerkWake {};

// Registers (or replaces, disconnecting the older worker's channel) the worker of a database file.
void register_zerk_worker(const std::filesystem::path& canonical_db_path, core::Sender<ZerkWake> wakes,
                          std::weak_ptr<const JudgementContext> context);

// Wakes the worker of the connection's database file: true when a wake reached a running worker;
// false for an in-memory database, an unresolvable path, no worker, or a worker that ended.
bool wake_zerk_worker(db::Connection& connection);
// The same for an already canonical path.
bool wake_zerk_worker_at(const std::filesystem::path& canonical_db_path);

// The registry key of a database file (absolute, links resolved); none for an in-memory database
// or a path that does not resolve.
std::optional<std::filesystem::path> canonical_zerk_db_path(const std::filesystem::path& path);

}  // namespace kestrune::services::judgement
