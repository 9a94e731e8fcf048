// Fetching the room's snapshot for a sequence number the room named ("backfill_snapshot") and
// opening it.
//
// The gateway must say which snapshot it served: the "X-Sync-Snapshot-Seq" header counts only as
// visible ASCII (or tab) reading as a signed 64-bit decimal, optional sign then digits; absent,
// unreadable or another number, the answer is "none" and the body is not looked at. The room id is
// percent-encoded as one path segment, and the bearer goes only to a gateway the session trusts
// (checked before the session starts). The fetch is bounded like every REST call of the engine.
//
// The gateway stored the snapshot from the member whose device sealed it, and names that member's
// capability in the room in "X-Sync-Snapshot-Capability" ("viewer", "editor" or "maintainer",
// byte for byte; anything else counts as not named), so that a member who may not write the
// project cannot replace the others' rows with a snapshot of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "net/http_client.hpp"
#include "sync/seal/crypto_context.hpp"
#include "sync/seal/op_seal.hpp"
#include "sync/wire/wire_records.hpp"

namespace kestrune::sync::engine {

// A whole project fits where a page of operations would not.
inline constexpr std::size_t kSnapshotMaxBytes = 512u * 1024u * 1024u;

struct SnapshotFetch {
    std::string gateway_url;
    std::string cloud_project_id;
    std::string bearer;
    std::string device_id;
    std::int64_t floor = 0;
    std::chrono::milliseconds timeout{60000};
    std::stop_token stop;
    net::HttpClientOptions client{};
};

// "{base}/v1/sync/{room}/snapshot" with the room id as one encoded segment.
std::string snapshot_url(std::string_view gateway_url, std::string_view cloud_project_id);

// The header's number when it counts.
std::optional<std::int64_t> parse_snapshot_seq_header(std::string_view value);

struct FetchedSnapshot {
    wire::SnapshotEnvelope envelope;
    std::optional<std::string> sealer_capability;  // none: the gateway did not name it
};

// The snapshot, none when the gateway did not serve the snapshot for `floor`, or the failure.
Result<std::optional<FetchedSnapshot>> fetch_room_snapshot(const SnapshotFetch& fetch);

// Verifies and opens the envelope for the room and `floor` (seal/snapshot_seal.hpp).
std::expected<wire::SnapshotState, seal::UnsealError> open_room_snapshot(const seal::CryptoContext& crypto,
                                                                        std::string_view cloud_project_id,
                                                                        std::int64_t floor,
                                                                        const wire::SnapshotEnvelope& envelope);

}  // namespace kestrune::sync::engine
