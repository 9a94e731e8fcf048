// The canonical byte encodings that every member's device signs, hashes and binds as associated
// data, reproduced byte for byte: an operation's header bytes and signed bytes, and a snapshot's
// canonical bytes. Integers are big-endian; a text is its 4-byte length then its UTF-8 bytes.
//
// Also `derive_hdr`, the clear header an operation's kind, entity and payload give, computed the
// same way when sealing and when opening.
//
// A field too long for its length prefix, or a negative counter or sequence number, fails
// (invalid) with "canon: <field> out of range".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/app_error.hpp"
#include "sync/op_kinds.hpp"
#include "sync/wire/wire_records.hpp"

namespace kestrune::sync::seal {

// The fields of an operation that its header bytes cover.
struct OpHeaderFields {
    std::string_view op_id;
    std::string_view project_id;
    std::string_view device_id;
    std::int64_t counter = 0;
    OpKind kind = OpKind::Create;
    std::string_view entity;
    std::string_view entity_id;
    const wire::Hdr* hdr = nullptr;
    std::uint32_t dek_v = 0;
};

// The fields the signed bytes add after the header bytes; byte values raw, not base64.
struct OpSignedFields {
    std::string_view nonce;       // 12 bytes
    std::string_view ciphertext;  // with its tag
    std::string_view actor;
    std::string_view actor_detail;
    std::string_view created_at;
    std::string_view prev_hash;   // 32 bytes
};

wire::Hdr derive_hdr(OpKind kind, std::string_view entity, const nlohmann::json& payload);

Result<std::string> op_header_bytes(const OpHeaderFields& fields);
// The signed bytes of an op: its header bytes already built, followed by the signed fields.
Result<std::string> op_signed_bytes_after(std::string header_bytes, const OpSignedFields& rest);

Result<std::string> snapshot_canon_bytes(std::string_view project_id, std::int64_t upto_seq, std::uint32_t dek_v);

}  // namespace kestrune::sync::seal
