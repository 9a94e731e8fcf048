/*
 * Reads the hashes that chain a device's operations together, and reads and writes the seal
 * columns of single operations. Hashes are stored as base64 text and handed out as raw bytes, with
 * `decode_stored_op_hash` as the one check between the two. The head lookups replace a missing
 * hash with zero bytes, while the lookups of one operation report it as none. Seal columns pass
 * through as stored, without decoding.
 */
#include "db/queries/sync_chain_heads.hpp"

#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/rows/column_read.hpp"
#include "util/base64.hpp"

namespace kestrune::db::queries {

namespace {

// `seq > 0` drops NULL as well as zero and negative numbers. With rows at NULL, -1, 4 and 7, the
// hash of 7 is the head.
constexpr std::string_view kAckedHead =
    "SELECT op_hash FROM sync_op WHERE project_id = ?1 AND device_id = ?2 AND seq > 0 AND op_hash IS NOT NULL "
    "ORDER BY seq DESC LIMIT 1";
constexpr std::string_view kVerifiedHead = "SELECT op_hash FROM sync_chain_head WHERE project_id = ?1 AND device_id = ?2";
// `IS NOT -1` keeps rows whose `seq` is NULL; with `<> -1` the comparison would yield NULL and
// those rows would be lost.
constexpr std::string_view kSealedHash =
    "SELECT op_hash FROM sync_op WHERE op_id = ?1 AND project_id = ?2 AND device_id = ?3 AND op_hash IS NOT NULL "
    "AND seq IS NOT -1";
// A retired operation's seal belonged to an earlier membership: the room's copy is verified afresh.
constexpr std::string_view kVerifiedHash =
    "SELECT op_hash FROM sync_op WHERE op_id = ?1 AND project_id = ?2 AND device_id = ?3 AND verified_at IS NOT NULL "
    "AND seq IS NOT -1";
constexpr std::string_view kStoredSeal = "SELECT dek_v, nonce, prev_hash FROM sync_op WHERE op_id = ?1";
constexpr std::string_view kWriteSeal =
    "UPDATE sync_op SET dek_v = ?1, nonce = ?2, prev_hash = ?3, op_hash = ?4, sig = ?5 WHERE op_id = ?6";

// The text of the first column of the first row, none for no row or NULL.
template <typename... Args>
Result<std::optional<std::string>> optional_text(Connection& connection, std::string_view sql, Args&&... args) {
    auto statement = connection.prepare(sql);
    if (!statement) return fail(statement.error());
    // Arguments bind in the order given, the first to ?1, each copied into a string of its own.
    statement->bind_all(std::string(args)...);
    auto has_row = statement->step();
    if (!has_row) return fail(has_row.error());
    if (!*has_row) return std::optional<std::string>{};
    auto text = rows::read_optional_text(*statement, 0);
    if (!text) return fail(AppError(std::move(text.error())));
    return std::move(*text);
}

// Only a missing hash becomes the zero head. A failed read or a malformed stored hash stays an
// error, so damage is not mistaken for an empty chain. `name` labels the decoding errors with the
// calling lookup.
Result<std::string> head_or_zero(std::string_view name, Result<std::optional<std::string>> stored) {
    if (!stored) return fail(stored.error());
    auto decoded = decode_stored_op_hash(name, *stored);
    if (!decoded) return fail(decoded.error());
    return decoded->has_value() ? std::move(**decoded) : zero_head();
}

}  // namespace

// The bytes are real NULs, so the value must be handled by its size, not as a C string.
std::string zero_head() { return std::string(kOpHashBytes, '\0'); }

Result<std::optional<std::string>> decode_stored_op_hash(std::string_view name, const std::optional<std::string>& text) {
    if (!text) return std::optional<std::string>{};
    auto decoded = util::base64::decode(*text);
    if (!decoded) {
        return fail(AppError::invalid(fmt::format("{}: stored op_hash is not base64: {}", name, util::base64::kDecodeRefusal)));
    }
    // Valid base64 can still have the wrong length: text that decodes to 31 bytes is refused here.
    if (decoded->size() != kOpHashBytes) return fail(AppError::invalid(fmt::format("{}: stored op_hash is not 32 bytes", name)));
    return decoded;
}

Result<std::string> acked_head(Connection& connection, std::string_view project_id, std::string_view device_id) {
    return head_or_zero("acked_head", optional_text(connection, kAckedHead, project_id, device_id));
}

Result<std::string> verified_head(Connection& connection, std::string_view project_id, std::string_view device_id) {
    return head_or_zero("verified_head", optional_text(connection, kVerifiedHead, project_id, device_id));
}

Result<std::optional<std::string>> stored_sealed_op_hash(Connection& connection, std::string_view project_id,
                                                         std::string_view device_id, std::string_view op_id) {
    // The SQL takes the operation id as ?1, ahead of project and device, unlike this function's
    // own parameter order. All are strings, so a swap would compile and simply find nothing.
    auto stored = optional_text(connection, kSealedHash, op_id, project_id, device_id);
    if (!stored) return fail(stored.error());
    return decode_stored_op_hash("stored_sealed_op_hash", *stored);
}

Result<std::optional<std::string>> stored_verified_op_hash(Connection& connection, std::string_view project_id,
                                                           std::string_view device_id, std::string_view op_id) {
    // This query asks for `verified_at` but not for a hash, so a verified row with a NULL
    // `op_hash` comes back as none, just like an absent row.
    auto stored = optional_text(connection, kVerifiedHash, op_id, project_id, device_id);
    if (!stored) return fail(stored.error());
    return decode_stored_op_hash("stored_verified_op_hash", *stored);
}

Result<std::optional<StoredSeal>> read_stored_seal(Connection& connection, std::string_view op_id) {
    auto statement = connection.prepare(kStoredSeal);
    if (!statement) return fail(statement.error());
    statement->bind(1, std::string(op_id));
    auto has_row = statement->step();
    if (!has_row) return fail(has_row.error());
    // None means there is no such operation. An operation that exists but is not sealed gives a
    // `StoredSeal` whose NULL columns are empty optionals, so callers can tell the two apart.
    if (!*has_row) return std::optional<StoredSeal>{};
    StoredSeal seal;
    auto dek_v = rows::read_optional_integer(*statement, 0);
    if (!dek_v) return fail(AppError(std::move(dek_v.error())));
    auto nonce = rows::read_optional_text(*statement, 1);
    if (!nonce) return fail(AppError(std::move(nonce.error())));
    auto prev_hash = rows::read_optional_text(*statement, 2);
    if (!prev_hash) return fail(AppError(std::move(prev_hash.error())));
    seal.dek_v = *dek_v;
    seal.nonce = std::move(*nonce);
    seal.prev_hash = std::move(*prev_hash);
    return std::optional<StoredSeal>(std::move(seal));
}

// One UPDATE sets all five columns, so a row does not end up with parts of two seals. It matches
// on the operation id alone and replaces any seal already there; an unknown id matches no row,
// which SQL does not treat as an error.
Result<std::int64_t> write_seal(Connection& connection, std::string_view op_id, const SealColumns& seal) {
    return connection.execute(kWriteSeal, static_cast<std::int64_t>(seal.dek_v), seal.nonce, seal.prev_hash, seal.op_hash,
                              seal.sig, std::string(op_id));
}

}  // namespace kestrune::db::queries
