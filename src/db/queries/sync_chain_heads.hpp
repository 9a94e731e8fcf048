// Where each device's operation chain of a project stands, read from the database every time:
// this device's acknowledged head, another device's verified head, and the op hash already held
// for one operation (sealed here, or verified on arrival). Also the seal columns of an outbox row,
// which sealing reads to reuse a seal and writes once it has sealed.
//
// Hashes are stored as standard padded base64 of 32 bytes; a stored value that is not is an error
// (invalid) naming the reader, never repaired or skipped. A chain without operations has the zero
// head, 32 zero bytes. Constant SQL with bound values; the caller holds the connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

inline constexpr std::size_t kOpHashBytes = 32;

// 32 zero bytes.
std::string zero_head();

// The op hash of this device's newest acknowledged operation (highest positive seq) in the project.
Result<std::string> acked_head(Connection& connection, std::string_view project_id, std::string_view device_id);
// The device's row of `sync_chain_head`.
Result<std::string> verified_head(Connection& connection, std::string_view project_id, std::string_view device_id);
// The hash recorded when this device sealed the operation; none when it holds none.
Result<std::optional<std::string>> stored_sealed_op_hash(Connection& connection, std::string_view project_id,
                                                         std::string_view device_id, std::string_view op_id);
// The hash recorded when the operation was verified on arrival; none when it was not.
Result<std::optional<std::string>> stored_verified_op_hash(Connection& connection, std::string_view project_id,
                                                           std::string_view device_id, std::string_view op_id);
// The 32 bytes of a stored hash text; `name` heads the error texts.
Result<std::optional<std::string>> decode_stored_op_hash(std::string_view name, const std::optional<std::string>& text);

// The seal an outbox row holds (each column may be NULL); none when there is no row.
struct StoredSeal {
    std::optional<std::int64_t> dek_v;
    std::optional<std::string> nonce;
    std::optional<std::string> prev_hash;
};
Result<std::optional<StoredSeal>> read_stored_seal(Connection& connection, std::string_view op_id);

// The five seal columns as sent (base64 texts); the number of rows changed.
struct SealColumns {
    std::uint32_t dek_v = 0;
    std::string nonce;
    std::string prev_hash;
    std::string op_hash;
    std::string sig;
};
Result<std::int64_t> write_seal(Connection& connection, std::string_view op_id, const SealColumns& seal);

}  // namespace kestrune::db::queries
