/*
 * Encrypts and signs a whole project state as one envelope, and checks and opens such an envelope.
 * Both directions rebuild the same canonical bytes from project id, sequence number and key
 * version, use them as associated data and put them at the front of the signed bytes. Opening
 * verifies the signature before it looks up the key or decrypts.
 */
#include "sync/seal/snapshot_seal.hpp"

#include <fmt/format.h>

#include "sync/seal/canonical.hpp"
#include "sync/seal/crypto.hpp"
#include "util/base64.hpp"
#include "util/random.hpp"

namespace kestrune::sync::seal {

namespace {

std::unexpected<UnsealError> refuse(ConflictKind kind, std::string detail = {}) {
    return std::unexpected(UnsealError{kind, std::move(detail)});
}

}  // namespace

Result<wire::SnapshotEnvelope> seal_snapshot(const CryptoContext& context, std::string_view project_id,
                                             std::int64_t upto_seq, const wire::SnapshotState& state) {
    // Snapshots use the current key version and a fresh nonce each time, so sealing the same state
    // twice gives different envelopes.
    const std::uint32_t dek_v = context.key_ring.current_v();
    const SecretBytes* key = context.key_ring.key(dek_v);
    if (!key) return fail(AppError::unavailable(fmt::format("seal_snapshot: no org key for version {}", dek_v)));
    auto nonce = util::random::random_bytes(kNonceBytes);
    if (!nonce) return fail(AppError::internal("seal_snapshot: the secure random generator failed"));
    auto canon = snapshot_canon_bytes(project_id, upto_seq, dek_v);
    if (!canon) return fail(canon.error());
    auto ciphertext = seal_envelope(key->view(), *nonce, *canon, wire::snapshot_state_json(state));
    if (!ciphertext) return fail(ciphertext.error());
    // The canonical bytes were needed intact for encryption and can be moved only now. The signed
    // layout is canonical bytes, 12-byte nonce, ciphertext, and open_snapshot must append in the
    // same order: with canonical bytes of length N, the ciphertext starts at N + 12.
    std::string signed_bytes = std::move(*canon);
    signed_bytes.append(*nonce);
    signed_bytes.append(*ciphertext);
    auto signature = context.signing_key.sign(signed_bytes);
    if (!signature) return fail(signature.error());
    return wire::SnapshotEnvelope{dek_v, util::base64::encode(*nonce), util::base64::encode(*ciphertext),
                                  context.device_id, util::base64::encode(*signature)};
}

std::expected<wire::SnapshotState, UnsealError> open_snapshot(const CryptoContext& context, std::string_view project_id,
                                                              std::int64_t upto_seq,
                                                              const wire::SnapshotEnvelope& envelope) {
    using K = ConflictKind;
    auto nonce = util::base64::decode(envelope.nonce);
    if (!nonce || nonce->size() != kNonceBytes) return refuse(K::Malformed, "nonce");
    auto ciphertext = util::base64::decode(envelope.ct);
    if (!ciphertext) return refuse(K::Malformed, "ct");
    auto signature = util::base64::decode(envelope.sig);
    if (!signature) return refuse(K::Malformed, "sig");
    const std::string* signer = nullptr;
    if (envelope.device_id == context.device_id) {
        signer = &context.signing_key.public_key();
    } else if (const auto entry = context.roster.find(envelope.device_id); entry != context.roster.end()) {
        signer = &entry->second;
    }
    if (!signer) return refuse(K::UnknownDevice, envelope.device_id);
    // The sequence number comes from the caller, as the envelope carries none. A snapshot sealed
    // for 120 but opened as 121 yields other canonical bytes and ends as BAD_SIG.
    auto canon = snapshot_canon_bytes(project_id, upto_seq, envelope.dek_v);
    if (!canon) return refuse(K::Malformed, canon.error().payload_text());
    // A copy, because decryption below still needs the canonical bytes alone.
    std::string signed_bytes = *canon;
    signed_bytes.append(*nonce);
    signed_bytes.append(*ciphertext);
    if (!verify_signature(signed_bytes, *signer, *signature)) return refuse(K::BadSig);
    const SecretBytes* key = context.key_ring.key(envelope.dek_v);
    if (!key) return refuse(K::UnknownKey, std::to_string(envelope.dek_v));
    auto plaintext = open_envelope(key->view(), *nonce, *canon, *ciphertext);
    if (!plaintext) return refuse(K::Decrypt);
    auto state = wire::read_snapshot_state(*plaintext);
    // Text that decrypts but does not read as a state counts as MALFORMED, although this check
    // comes last.
    if (!state) return refuse(K::Malformed, state.error().message);
    // The reader's result has another error type, so the state is moved out of it and not returned
    // whole.
    return std::move(*state);
}

}  // namespace kestrune::sync::seal
