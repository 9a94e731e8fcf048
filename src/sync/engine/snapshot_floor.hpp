// The CONNECT phase's answer to "backfill_snapshot": fetch the room's snapshot for the floor the
// room named, verify and open it (after one roster refresh when its signer is unknown), and
// rebuild the project from it. When the gateway serves another snapshot than the one asked for,
// the phase says hello again, at most three times; the fourth miss ends it.
#pragma once

#include <cstdint>
#include <functional>
#include <variant>

#include "core/app_error.hpp"
#include "sync/engine/snapshot_bootstrap.hpp"
#include "sync/engine/snapshot_fetch.hpp"

namespace kestrune::sync::engine {

inline constexpr std::uint32_t kSnapshotRetryBudget = 3;

struct SnapshotFloorInputs {
    SnapshotFetch fetch;  // `floor` is set per frame
    seal::CryptoContext& crypto;
    std::function<void()> refresh_roster;  // replaces `crypto.roster`; failures are ignored
    SnapshotBootstrapInputs bootstrap;
};

struct SnapshotRebuilt {
    wire::SnapshotState state;  // for the project-id adoption that follows
};
struct SnapshotAskAgain {};  // send a new hello
using SnapshotFloorStep = std::variant<SnapshotRebuilt, SnapshotAskAgain>;

// `retries` counts this phase's misses; a rebuild sets it back to 0.
Result<SnapshotFloorStep> take_room_snapshot(SnapshotFloorInputs& inputs, std::int64_t floor, std::uint32_t& retries);

}  // namespace kestrune::sync::engine
