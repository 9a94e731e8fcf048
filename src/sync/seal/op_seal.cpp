/*
 * Seals outbox entries into signed, encrypted wire operations and does the reverse for operations
 * that arrive. Both directions build the same header bytes and the same signed bytes from their
 * own input, so a signature or associated-data mismatch shows any difference between what was
 * sealed and what came in. Sealing picks a key and nonce, encrypts, signs, hashes, stores the seal
 * and only then returns the operation. Opening runs decode, signer, signature, id, chain, key,
 * decryption and header checks in that order, so nothing is decrypted before its signature and
 * chain position hold.
 */
#include "sync/seal/op_seal.hpp"

#include <limits>

#include <fmt/format.h>

#include "db/queries/sync_chain_heads.hpp"
#include "sync/seal/canonical.hpp"
#include "util/base64.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"
#include "util/random.hpp"

namespace kestrune::sync::seal {

namespace {

// Indexed by the value of ConflictKind, so both lists must keep the same order: BadChain is 4 and
// kCodes[4] is "BAD_CHAIN".
constexpr std::string_view kCodes[] = {"MALFORMED", "UNKNOWN_DEVICE", "BAD_SIG", "WRONG_DEVICE", "BAD_CHAIN",
                                       "UNKNOWN_KEY", "DECRYPT", "HDR_MISMATCH", "STAMP_MISS"};

std::unexpected<UnsealError> refuse(ConflictKind kind, std::string detail = {}) {
    return std::unexpected(UnsealError{kind, std::move(detail)});
}

// The two overloads must fill the same fields in the same order, or sealing and opening would
// disagree on the header bytes. The result keeps a pointer to `hdr`, which has to outlive it.
OpHeaderFields header_fields(const LocalOp& entry, const wire::Hdr& hdr, std::uint32_t dek_v) {
    return OpHeaderFields{entry.op_id, entry.project_id, entry.device_id, entry.counter, entry.kind,
                          entry.entity,  entry.entity_id,  &hdr,           dek_v};
}

OpHeaderFields header_fields(const wire::WireOp& op) {
    return OpHeaderFields{op.op_id, op.project_id, op.device_id, op.counter, op.kind,
                          op.entity, op.entity_id,  &op.hdr,      op.enc.dek_v};
}

// The key is borrowed from the context's ring, so a choice must not outlive that ring. The nonce
// is held as raw bytes, not as base64 text.
struct SealChoice {
    std::uint32_t dek_v = 0;
    const SecretBytes* key = nullptr;
    std::string nonce;
};

// The stored seal while it is still in force (same chain position, key still in the ring), else a
// fresh nonce under the ring's current version.
Result<SealChoice> choose_seal(db::Connection& connection, const CryptoContext& context, const LocalOp& entry,
                               const std::string& prev_hash_text) {
    auto stored = db::queries::read_stored_seal(connection, entry.op_id);
    if (!stored) return fail(stored.error());
    // The seal is reused only if its columns are filled, it continues the same chain head and its
    // key is still held. The range tests must come before the cast: 4294967296 would otherwise
    // narrow to 0 and ask the ring for the wrong version. With key, nonce, header and payload
    // unchanged, encryption gives the same ciphertext again.
    if (*stored && (*stored)->dek_v && (*stored)->nonce && (*stored)->prev_hash &&
        *(*stored)->prev_hash == prev_hash_text && *(*stored)->dek_v >= 0 &&
        *(*stored)->dek_v <= std::numeric_limits<std::uint32_t>::max() &&
        context.key_ring.has(static_cast<std::uint32_t>(*(*stored)->dek_v))) {
        const auto dek_v = static_cast<std::uint32_t>(*(*stored)->dek_v);
        auto nonce = util::base64::decode(*(*stored)->nonce);
        // A damaged nonce in a seal still in force is an error; it does not fall through to a
        // fresh seal.
        if (!nonce) {
            return fail(AppError::internal(
                fmt::format("seal_op: stored nonce is not base64: {}", util::base64::kDecodeRefusal)));
        }
        if (nonce->size() != kNonceBytes) return fail(AppError::internal("seal_op: stored nonce is not 12 bytes"));
        return SealChoice{dek_v, context.key_ring.key(dek_v), std::move(*nonce)};
    }
    // Reached for an entry never sealed, and also when the chain head moved or the old key left
    // the ring; write_seal then replaces the earlier columns.
    const std::uint32_t dek_v = context.key_ring.current_v();
    const SecretBytes* key = context.key_ring.key(dek_v);
    if (!key) return fail(AppError::unavailable(fmt::format("seal_op: no org key for version {}", dek_v)));
    auto nonce = util::random::random_bytes(kNonceBytes);
    if (!nonce) return fail(AppError::internal("seal_op: the secure random generator failed"));
    return SealChoice{dek_v, key, std::move(*nonce)};
}

// The only accepted form of an operation id: device "d1" with counter 7 gives "d1:7".
std::string decimal_op_id(std::string_view device_id, std::int64_t counter) {
    return fmt::format("{}:{}", device_id, counter);
}

}  // namespace

std::string_view conflict_kind_code(ConflictKind kind) { return kCodes[static_cast<std::size_t>(kind)]; }

std::string UnsealError::text() const {
    if (detail.empty()) return std::string(conflict_kind_code(kind));
    return fmt::format("{}: {}", conflict_kind_code(kind), detail);
}

Result<SealedOp> seal_op(db::Connection& connection, const CryptoContext& context, const LocalOp& entry,
                         std::string_view chain_head) {
    if (chain_head.size() != kHashBytes) return fail(AppError::invalid("seal_op: the chain head must be 32 bytes"));
    // The text form serves the comparison with the stored seal and the column; the signed bytes
    // take the raw 32 bytes.
    const std::string prev_hash_text = util::base64::encode(chain_head);
    auto choice = choose_seal(connection, context, entry, prev_hash_text);
    if (!choice) return fail(choice.error());

    // Derived from the clear payload, because unseal_op derives it again after decryption and
    // refuses a difference.
    wire::Hdr hdr = derive_hdr(entry.kind, entry.entity, entry.payload);
    auto header = op_header_bytes(header_fields(entry, hdr, choice->dek_v));
    if (!header) return fail(header.error());
    const std::string plaintext = util::json::write(entry.payload);
    auto ciphertext = seal_envelope(choice->key->view(), choice->nonce, *header, plaintext);
    if (!ciphertext) return fail(ciphertext.error());
    // Encryption above has already used the header as associated data, so it can be moved here;
    // the two steps cannot change places.
    auto signed_bytes = op_signed_bytes_after(
        std::move(*header),
        OpSignedFields{choice->nonce, *ciphertext, entry.actor, entry.actor_detail, entry.created_at, chain_head});
    if (!signed_bytes) return fail(signed_bytes.error());
    auto signature = context.signing_key.sign(*signed_bytes);
    if (!signature) return fail(signature.error());
    // The digest covers the signed bytes but not the signature. The receiver computes the same
    // value, and the next operation in the chain names it as its `prev_hash`.
    std::string op_hash = sha256(*signed_bytes);

    db::queries::SealColumns columns{choice->dek_v, util::base64::encode(choice->nonce), prev_hash_text,
                                     util::base64::encode(op_hash), util::base64::encode(*signature)};
    // Stored before the operation is returned, so a caller never gets one whose seal is not in its
    // row.
    auto changed = db::queries::write_seal(connection, entry.op_id, columns);
    if (!changed) return fail(changed.error());
    // Zero means that the outbox row is missing; the sealed operation is then dropped.
    if (*changed != 1) {
        return fail(AppError::internal(fmt::format(
            "seal_op: expected to update exactly one sync_op row for op_id {}, updated {}", entry.op_id, *changed)));
    }

    SealedOp sealed;
    wire::WireOp& op = sealed.op;
    op.v = wire::kProtocolV;
    op.op_id = entry.op_id;
    op.project_id = entry.project_id;
    op.device_id = entry.device_id;
    op.counter = entry.counter;
    op.kind = entry.kind;
    op.entity = entry.entity;
    op.entity_id = entry.entity_id;
    op.hdr = std::move(hdr);
    // The columns were last needed by write_seal, so their texts are moved out from here on.
    op.enc = wire::Enc{choice->dek_v, std::move(columns.nonce), util::base64::encode(*ciphertext)};
    op.actor = entry.actor;
    op.actor_detail = entry.actor_detail;
    op.created_at = entry.created_at;
    op.prev_hash = std::move(columns.prev_hash);
    op.sig = std::move(columns.sig);
    // The sequence number is in neither the header fields nor the signed fields, so its value does
    // not affect the signature.
    op.seq = entry.seq;
    sealed.op_hash = std::move(op_hash);
    return sealed;
}

std::expected<VerifiedOp, UnsealError> unseal_op(db::Connection& connection, const CryptoContext& context,
                                                 const wire::WireOp& op) {
    using K = ConflictKind;
    if (op.v != wire::kProtocolV) return refuse(K::Malformed, fmt::format("wire.v {} != PROTOCOL_V {}", op.v, wire::kProtocolV));
    auto nonce = util::base64::decode(op.enc.nonce);
    if (!nonce || nonce->size() != kNonceBytes) return refuse(K::Malformed, "enc.nonce");
    auto ciphertext = util::base64::decode(op.enc.ct);
    if (!ciphertext) return refuse(K::Malformed, "enc.ct");
    auto prev_hash = util::base64::decode(op.prev_hash);
    if (!prev_hash || prev_hash->size() != kHashBytes) return refuse(K::Malformed, "prev_hash");
    auto signature = util::base64::decode(op.sig);
    if (!signature) return refuse(K::Malformed, "sig");

    // Decides which key checks the signature and which stored hashes and head the chain is
    // compared with.
    const bool own = op.device_id == context.device_id;
    const PublicKey* signer = nullptr;
    if (own) {
        signer = &context.signing_key.verifier();
    } else if (const auto entry = context.roster.find(op.device_id); entry != context.roster.end()) {
        signer = &entry->second;
    }
    if (!signer) return refuse(K::UnknownDevice, op.device_id);

    auto header = op_header_bytes(header_fields(op));
    if (!header) return refuse(K::Malformed, header.error().payload_text());
    // The header is copied here, not moved: open_envelope needs it later as associated data.
    auto signed_bytes = op_signed_bytes_after(
        *header, OpSignedFields{*nonce, *ciphertext, op.actor, op.actor_detail, op.created_at, *prev_hash});
    if (!signed_bytes) return refuse(K::Malformed, signed_bytes.error().payload_text());
    if (!signer->verifies(*signed_bytes, *signature)) return refuse(K::BadSig);
    // Example: a correctly signed operation from "d1" with counter 7 but the id "d2:7" is refused.
    if (op.op_id != decimal_op_id(op.device_id, op.counter)) return refuse(K::WrongDevice);
    std::string op_hash = sha256(*signed_bytes);

    // An operation held under this id with another hash means two versions of one chain position,
    // hence BAD_CHAIN. The same hash makes it known, and no hash leaves the decision to the head
    // check.
    auto held = own ? db::queries::stored_sealed_op_hash(connection, op.project_id, op.device_id, op.op_id)
                    : db::queries::stored_verified_op_hash(connection, op.project_id, op.device_id, op.op_id);
    if (!held) return refuse(K::Malformed, held.error().payload_text());
    const bool known = held->has_value() && equal_bytes(**held, op_hash);
    if (held->has_value() && !known) return refuse(K::BadChain, op.device_id);
    // A known operation skips the head check because the head may have moved on. If the head is
    // operation 5 and operation 3 arrives again, its `prev_hash` names operation 2 and would not
    // match.
    if (!known) {
        auto head = own ? db::queries::acked_head(connection, op.project_id, op.device_id)
                        : db::queries::verified_head(connection, op.project_id, op.device_id);
        if (!head) return refuse(K::Malformed, head.error().payload_text());
        // Another device's head operation may be delivered again; this device's own never is.
        const bool continues = equal_bytes(*prev_hash, *head) || (!own && equal_bytes(op_hash, *head));
        if (!continues) return refuse(K::BadChain, op.device_id);
    }

    const SecretBytes* key = context.key_ring.key(op.enc.dek_v);
    if (!key) return refuse(K::UnknownKey, std::to_string(op.enc.dek_v));
    auto plaintext = open_envelope(key->view(), *nonce, *header, *ciphertext);
    if (!plaintext) return refuse(K::Decrypt);
    auto payload = util::json::parse(*plaintext);
    if (!payload) return refuse(K::Malformed, "payload json");
    // The header travels in clear beside the ciphertext, and this ties it to the payload that was
    // really encrypted.
    if (derive_hdr(op.kind, op.entity, *payload) != op.hdr) return refuse(K::HdrMismatch);

    VerifiedOp verified;
    verified.seq = op.seq;
    verified.op_id = op.op_id;
    verified.project_id = op.project_id;
    verified.device_id = op.device_id;
    verified.counter = op.counter;
    verified.kind = op.kind;
    verified.entity = op.entity;
    verified.entity_id = op.entity_id;
    verified.actor = op.actor;
    verified.actor_detail = op.actor_detail;
    verified.created_at = op.created_at;
    verified.payload = std::move(*payload);
    verified.op_hash = std::move(op_hash);
    // Known operations succeed too; this flag is how the caller tells a repeat from a new one.
    verified.known = known;
    return verified;
}

}  // namespace kestrune::sync::seal
