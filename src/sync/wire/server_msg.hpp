// The messages the gateway sends this device on a shared project's sync websocket: one JSON
// document per text message, an object tagged by its member `kind` with one of ten kinds.
//
// `read_server_msg` is pure and keeps no state; the sync engine calls it once per text message, on
// its own thread. Every kind reads at any time; which kinds belong to which phase of a session is
// the engine's business. A kind this reader does not know (a new one, or a device frame such as
// "hello" echoed back) is a failure, never a skipped message.
//
// Failures (the whole read ends; no partial message) carry the strict reader's text and position,
// for example "missing field `kind` at line 1 column 9", "duplicate field `kind` ...", "unknown
// variant `hello`, expected one of `backfill`, ...", "invalid type: string \"ack\", expected
// internally tagged enum ServerMsg ...", "recursion limit exceeded ...", "trailing characters ...".
// The tag may stand anywhere among the members; members a kind does not name are dropped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sync/wire/wire_records.hpp"

namespace kestrune::sync::wire {

enum class RejectCode : std::uint8_t { BadOp, TooLarge, NotPermitted, TooManyOps, BadSig, BadChain, WrongDevice, KeyRetired };
// "BAD_OP", "TOO_LARGE", ... as the gateway writes them.
std::string_view reject_code_name(RejectCode code);

// A member's role in a shared project; the same words as the stored role cache.
enum class SyncCapability : std::uint8_t { Viewer, Editor, Maintainer };
std::string_view sync_capability_name(SyncCapability capability);

struct Backfill {
    std::vector<WireOp> ops;  // in room order
};
struct Ready {
    std::int64_t last_seq = 0;
    std::optional<std::int64_t> epoch;  // absent and null both give none
};
struct EpochReset {
    std::int64_t epoch = 0;
};
struct Ack {
    std::string op_id;
    std::int64_t seq = 0;
};
struct Reject {
    std::string op_id;  // empty with KeyRetired: names no operation
    RejectCode code = RejectCode::BadOp;
};
struct Op {
    WireOp op;
};
struct Capability {
    SyncCapability value = SyncCapability::Viewer;
};
struct Presence {
    std::vector<std::string> users;
};
struct SnapshotRequest {
    std::int64_t upto_seq = 0;
};
struct BackfillSnapshot {
    std::int64_t floor = 0;
};

// The alternatives stand in the order of the wire tags listed by `server_msg_kind`.
using ServerMsg = std::variant<Backfill, Ready, EpochReset, Ack, Reject, Op, Capability, Presence, SnapshotRequest,
                               BackfillSnapshot>;

// The wire tag of a message: "backfill", "ready", "epoch_reset", "ack", "reject", "op",
// "capability", "presence", "snapshot_request", "backfill_snapshot".
std::string_view server_msg_kind(const ServerMsg& message);

// Reads the complete text of one websocket text message.
Read<ServerMsg> read_server_msg(std::string_view text);

}  // namespace kestrune::sync::wire
