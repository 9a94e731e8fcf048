// Storing many observed changes at once (a manual sync's commits, a reconciliation's differences)
// as change_event rows of one batch, doing for each what the change consumer does for a live one:
// agent artefacts dropped, commit files already stored skipped, a working-tree change's content
// hashed and its provenance decided (without the version-control witness), the row inserted with
// the batch id, stamped, and the project's observation mark moved.
//
// Runs on the caller's connection under the caller's hold of the main lock and opens no
// transaction: callers wrap it in their savepoint so that a failing batch leaves nothing behind
// (a half-stored commit would otherwise be skipped by the next sync as already recorded).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/app_error.hpp"
#include "services/monitor/watched_change.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::reconcile {

// The number of changes stored; the first storing error ends the call.
Result<std::uint32_t> ingest_change_batch(db::Connection& connection, std::span<const monitor::WatchedChange> changes,
                                          const std::optional<std::string>& batch_id);

}  // namespace kestrune::services::reconcile
