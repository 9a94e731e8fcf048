// What the engine says to its room: one compact JSON object per websocket text message, "kind"
// first and every member in its fixed order ("hello": last_seq, protocol_v, device_id, epoch;
// "push": ops; "refresh": jwt; "snapshot": upto_seq, state). Operations and envelopes are written
// by the wire records' own writers (sync/wire/wire_records.hpp), so `seq` and the empty `hdr`
// members are left out exactly as there.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "sync/wire/wire_records.hpp"

namespace kestrune::sync::engine {

struct Hello {
    std::int64_t last_seq = 0;
    std::uint32_t protocol_v = wire::kProtocolV;
    std::string device_id;
    std::int64_t epoch = 0;
};
struct Push {
    std::vector<wire::WireOp> ops;
};
struct Refresh {
    std::string jwt;
};
struct SnapshotAnswer {
    std::int64_t upto_seq = 0;
    wire::SnapshotEnvelope state;
};

using ClientMsg = std::variant<Hello, Push, Refresh, SnapshotAnswer>;

// The frame's text; the records hold nothing that cannot be written, so this never fails.
std::string client_frame_to_json(const ClientMsg& message);

}  // namespace kestrune::sync::engine
