// The JSON records in which sealed operations and snapshots travel between devices through the
// gateway: `WireOp` (with its clear header `Hdr` and sealed part `Enc`), `SnapshotEnvelope`, and
// `SnapshotState`, the document sealed inside an envelope.
//
// Byte members (nonce, ciphertext, hashes, signatures) are kept here as the base64 text that was
// sent or received; they are decoded and checked only when a record is opened, by the sealing code.
//
// Readers are strict: a member given twice, a missing required member (the earliest in declaration
// order is named), a value of the wrong type or outside its integer range, and an unknown kind name
// refuse the record; unknown members are skipped, except in `Hdr`, which is closed. Failures carry
// the strict reader's texts ("missing field `x`", "duplicate field `x`", "unknown field `x`,
// expected ...", "invalid type: ..., expected struct WireOp", ...).
//
// Writers give compact JSON with the members in declaration order: `seq` of a `WireOp` and the
// members of `Hdr` only when present; object members of every snapshot row in ascending byte order.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "sync/op_kinds.hpp"
#include "util/json/record.hpp"

namespace kestrune::util::json {
class Writer;
}

namespace kestrune::sync::wire {

// The only record version this program writes and opens (PROTOCOL_V).
inline constexpr std::uint32_t kProtocolV = 2;

// Facts about a sealed payload that travel in the clear; each absent unless derived.
struct Hdr {
    std::optional<std::vector<std::string>> patch_keys;
    std::optional<std::string> name;
    std::optional<bool> forbids;
    bool operator==(const Hdr&) const = default;
};

struct Enc {
    std::uint32_t dek_v = 0;
    std::string nonce;  // base64 of 12 bytes
    std::string ct;     // base64 of ciphertext followed by the 16-byte tag
    bool operator==(const Enc&) const = default;
};

struct WireOp {
    std::uint32_t v = kProtocolV;
    std::string op_id;
    std::string project_id;
    std::string device_id;
    std::int64_t counter = 0;
    OpKind kind = OpKind::Create;
    std::string entity;
    std::string entity_id;
    Hdr hdr;
    Enc enc;
    std::string actor;
    std::string actor_detail;
    std::string created_at;
    std::string prev_hash;  // base64 of 32 bytes
    std::string sig;        // base64 of 64 bytes
    std::optional<std::int64_t> seq;  // set by the gateway, never by this device
    bool operator==(const WireOp&) const = default;
};

struct SnapshotEnvelope {
    std::uint32_t dek_v = 0;
    std::string nonce;
    std::string ct;
    std::string device_id;
    std::string sig;
    bool operator==(const SnapshotEnvelope&) const = default;
};

struct SnapshotState {
    // Table name to its rows; each row a JSON value as the snapshot builder produced it.
    std::map<std::string, std::vector<nlohmann::json>> tables;
    // Device id to the base64 of that device's 32-byte chain-head op hash.
    std::map<std::string, std::string> chain_heads;
    bool operator==(const SnapshotState&) const = default;
};

template <typename T>
using Read = util::json::RecordRead<T>;

// Record readers at the parser's position (for records inside an enclosing message).
Read<Hdr> read_hdr(util::json::Parser& parser, const std::string& path);
Read<Enc> read_enc(util::json::Parser& parser, const std::string& path);
Read<WireOp> read_wire_op(util::json::Parser& parser, const std::string& path);

// Whole texts holding one record: anything after it but white space is "trailing characters".
Read<WireOp> read_wire_op_text(std::string_view text);
Read<SnapshotEnvelope> read_snapshot_envelope(std::string_view text);
Read<SnapshotState> read_snapshot_state(std::string_view text);

void write_wire_op(util::json::Writer& out, const WireOp& op);
// The operation as one compact text, as `write_wire_op` writes it inside a frame.
std::string wire_op_json(const WireOp& op);
std::string snapshot_envelope_json(const SnapshotEnvelope& envelope);
// The exact text a snapshot seals: compact, `tables` then `chain_heads`, names in byte order.
std::string snapshot_state_json(const SnapshotState& state);

}  // namespace kestrune::sync::wire
