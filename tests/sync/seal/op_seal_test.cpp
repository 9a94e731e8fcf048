// Two devices of one organisation: what A seals, B must verify and open, and every way a received
// operation can be wrong must end in its own integrity code, checked in the order that keeps a
// forged or replayed operation from ever being decrypted or applied.
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "db/queries/sync_chain_heads.hpp"
#include "seal_pair.hpp"
#include "sync/seal/op_seal.hpp"
#include "sync/wire/wire_records.hpp"
#include "util/json/writer.hpp"

namespace kestrune::testing {
namespace {

using sync::OpKind;
using sync::seal::ConflictKind;
namespace seal = sync::seal;
namespace wire = sync::wire;
using nlohmann::json;

// The prev_hash text of a device's first operation: 32 zero bytes in base64, the form the wire
// carries, while seal_op takes the raw bytes.
const std::string kZeroHeadText = util::base64::encode(std::string(32, '\0'));

// Encrypts `plaintext` and signs the op with `signer` exactly as sealing does, over the op's
// own (possibly wrong) fields: a validly signed operation whose other faults opening must find.
void sign_op(wire::WireOp& op, const seal::SigningKey& signer, std::string_view plaintext,
             const std::string& key = std::string(32, '\x11')) {
    // Twelve bytes is the length that opening accepts; 11 is refused as MALFORMED: enc.nonce. A
    // constant is enough here because no case depends on the nonce being fresh.
    const std::string nonce(12, '\x07');
    // The header bytes go both into the encryption and in front of the signed bytes. A case must
    // therefore finish changing op before it calls sign_op, since later changes to signed fields
    // are not covered by the signature.
    auto header = seal::op_header_bytes(seal::OpHeaderFields{op.op_id, op.project_id, op.device_id, op.counter, op.kind,
                                                             op.entity, op.entity_id, &op.hdr, op.enc.dek_v});
    ASSERT_TRUE(header) << header.error();
    auto ct = seal::seal_envelope(key, nonce, *header, plaintext);
    ASSERT_TRUE(ct) << ct.error();
    // Decoded without a check, so op.prev_hash must already be valid base64 when this helper is
    // called.
    const std::string prev_hash = *util::base64::decode(op.prev_hash);
    auto signed_bytes = seal::op_signed_bytes_after(
        *header, seal::OpSignedFields{nonce, *ct, op.actor, op.actor_detail, op.created_at, prev_hash});
    ASSERT_TRUE(signed_bytes) << signed_bytes.error();
    // The seal fields are written back only once everything has succeeded. A failed ASSERT above
    // leaves just this helper, and the caller carries on with the op's earlier seal.
    op.enc.nonce = util::base64::encode(nonce);
    op.enc.ct = util::base64::encode(*ct);
    op.sig = util::base64::encode(*signer.sign(*signed_bytes));
}

// Turns success and failure into one string, so a table can expect either. The text carries the
// detail after the code, as in "BAD_CHAIN: dev-a", and the comparisons therefore pin both.
std::string code_of(const std::expected<seal::VerifiedOp, seal::UnsealError>& result) {
    return result ? "OK" : result.error().text();
}

class OpSealTest : public SealPairTest {
protected:
    // A's two outbox operations sealed from the zero head.
    std::vector<wire::WireOp> seal_two() {
        // The payloads stay in ops_ because later tests compare them with what B opens, or seal
        // the same operation again. Each call to outbox_op also inserts the sync_op row that
        // seal_op updates.
        ops_ = {outbox_op(1, OpKind::Update, "task", "T1", json{{"patch", {{"title", "x"}, {"status", "done"}}}, {"base", json::object()}}),
                outbox_op(2, OpKind::Domain, "task", "T1", json{{"name", "set_active"}, {"args", json::array({1})}})};
        // Each seal takes the raw hash of the one before it: operation 1 is sealed on the zero
        // head, and its op_hash becomes the head for operation 2. Sealing them in another order
        // would give a different chain.
        std::string head = db::queries::zero_head();
        std::vector<wire::WireOp> sealed;
        for (const auto& op : ops_) {
            auto one = seal::seal_op(a_.db, a_.context, op, head);
            // ASSERT_* cannot be used in a function that returns a value, so a failure is recorded
            // here and the result is empty.
            EXPECT_TRUE(one) << one.error();
            if (!one) return {};
            head = one->op_hash;
            sealed.push_back(std::move(one->op));
        }
        return sealed;
    }

    // What the engine does once B has verified an operation of A: the device's head moves on.
    void advance_b_head(const seal::VerifiedOp& verified) {
        // OR REPLACE lets the same call create B's head for the device and later move it. The
        // column holds base64, so the raw op_hash is encoded first.
        auto done = b_.db.execute(
            "INSERT OR REPLACE INTO sync_chain_head (project_id, device_id, op_hash, seq, verified_at) "
            "VALUES (?1, ?2, ?3, NULL, 'now')",
            verified.project_id, verified.device_id, util::base64::encode(verified.op_hash));
        ASSERT_TRUE(done) << done.error();
    }

    std::vector<sync::LocalOp> ops_;
};

TEST_F(OpSealTest, BVerifiesAsChainAfterItsHeadAdvances) {
    const auto sealed = seal_two();
    ASSERT_EQ(sealed.size(), 2u);
    EXPECT_EQ(sealed[0].prev_hash, kZeroHeadText);
    // The payload gave title before status, while the header lists the patch keys sorted. The
    // cases on reordered keys depend on this order.
    EXPECT_EQ(sealed[0].hdr.patch_keys, (std::vector<std::string>{"status", "title"}));
    EXPECT_EQ(sealed[1].hdr.name, "set_active");
    EXPECT_FALSE(sealed[0].seq.has_value());

    auto first = seal::unseal_op(b_.db, b_.context, sealed[0]);
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_FALSE(first->known);
    EXPECT_EQ(first->payload, ops_[0].payload);
    // B works the hash out from the received operation, and it has to equal the link A put into
    // the second one; otherwise no chain would continue across devices.
    EXPECT_EQ(util::base64::encode(first->op_hash), sealed[1].prev_hash);

    // The second continues the first, which B has not recorded yet: unseal_op writes nothing.
    EXPECT_EQ(code_of(seal::unseal_op(b_.db, b_.context, sealed[1])), "BAD_CHAIN: dev-a");
    advance_b_head(*first);
    // The head operation delivered again passes for another device's chain.
    EXPECT_EQ(code_of(seal::unseal_op(b_.db, b_.context, sealed[0])), "OK");
    // This is the operation refused as BAD_CHAIN above. Nothing about it has changed; only B's
    // head row now holds the hash of the first.
    auto second = seal::unseal_op(b_.db, b_.context, sealed[1]);
    ASSERT_TRUE(second) << second.error().text();
    EXPECT_EQ(second->payload, ops_[1].payload);
    advance_b_head(*second);
    // Once the head has moved past it, the first no longer continues the chain.
    EXPECT_EQ(code_of(seal::unseal_op(b_.db, b_.context, sealed[0])), "BAD_CHAIN: dev-a");
}

TEST_F(OpSealTest, OwnOperationComingBackIsKnownByItsSealedHash) {
    const auto sealed = seal_two();
    // A fresh receiver refuses this operation because it does not start at the zero head. A
    // accepts it because its hash equals the op_hash that sealing stored in A's own row.
    auto back = seal::unseal_op(a_.db, a_.context, sealed[1]);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_TRUE(back->known);
    // The same op id sealed differently is not this device's copy.
    wire::WireOp other = sealed[1];
    // actor_detail is one of the signed fields, so changing it changes the hash. Signing again
    // with A's key keeps the signature valid, which makes the stored hash the thing that refuses
    // the operation and not BAD_SIG.
    other.actor_detail = "changed";
    sign_op(other, a_.context.signing_key, R"({"args":[1],"name":"set_active"})");
    EXPECT_EQ(code_of(seal::unseal_op(a_.db, a_.context, other)), "BAD_CHAIN: dev-a");
}

TEST_F(OpSealTest, EveryFailingCheckHasItsCode) {
    const auto sealed = seal_two();
    // The first operation is used because its prev_hash is the zero head: a receiver with no
    // recorded head accepts it unchanged, so each refusal comes from the case's own change.
    const wire::WireOp base = sealed[0];
    // The payload of the first operation with its keys sorted, for cases that sign again. Using
    // the genuine content keeps the payload from adding a second fault.
    const std::string patch_plain = R"({"base":{},"patch":{"status":"done","title":"x"}})";
    // A change may touch the operation, the receiving device or both. The outcome is the full text
    // from code_of, with "OK" for changes that must be accepted.
    struct Case {
        const char* name;
        std::function<void(wire::WireOp&, SealDevice& b)> change;
        std::string outcome;
    };
    // Several cases would also fail a later check, so the expected code pins the order as well.
    // The order runs from encoding through signature, operation id, stored copy, chain and key to
    // decryption, and the header is compared with the payload last.
    const std::vector<Case> cases = {
        {"version", [](wire::WireOp& op, SealDevice&) { op.v = 1; }, "MALFORMED: wire.v 1 != PROTOCOL_V 2"},
        {"nonce not base64", [](wire::WireOp& op, SealDevice&) { op.enc.nonce = "AAAA*AAAAAAAAAAA"; }, "MALFORMED: enc.nonce"},
        {"nonce 11 bytes", [](wire::WireOp& op, SealDevice&) { op.enc.nonce = util::base64::encode(std::string(11, 'n')); },
         "MALFORMED: enc.nonce"},
        {"ct unpadded", [](wire::WireOp& op, SealDevice&) { op.enc.ct.pop_back(); }, "MALFORMED: enc.ct"},
        {"prev_hash 31 bytes", [](wire::WireOp& op, SealDevice&) { op.prev_hash = util::base64::encode(std::string(31, '\0')); },
         "MALFORMED: prev_hash"},
        {"sig not base64", [](wire::WireOp& op, SealDevice&) { op.sig = "%%%%"; }, "MALFORMED: sig"},
        {"sig 63 bytes",
         [](wire::WireOp& op, SealDevice&) { op.sig = util::base64::encode(util::base64::decode(op.sig)->substr(1)); },
         "BAD_SIG"},
        {"device not in roster",
         [](wire::WireOp& op, SealDevice& b) {
             // The signature itself is still good, but without a roster entry there is no public
             // key to check it with.
             b.context.roster.erase("dev-a");
             (void)op;
         },
         "UNKNOWN_DEVICE: dev-a"},
        {"negative counter", [](wire::WireOp& op, SealDevice&) { op.counter = -1; }, "MALFORMED: canon: counter out of range"},
        {"flipped ciphertext byte",
         [](wire::WireOp& op, SealDevice&) {
             // The changed bytes are encoded again, so the text is still valid base64 and passes
             // the format check. Decryption would fail too; BAD_SIG shows that the signature is
             // checked before it.
             std::string ct = *util::base64::decode(op.enc.ct);
             ct[0] = static_cast<char>(ct[0] ^ 0x01);
             op.enc.ct = util::base64::encode(ct);
         },
         "BAD_SIG"},
        {"seq is not signed", [](wire::WireOp& op, SealDevice&) { op.seq = 99; }, "OK"},
        {"signed by another device's key",
         [&](wire::WireOp& op, SealDevice& b) {
             // Two faults at once: the id names counter 9 while the op says 1, and B signed it in
             // A's name. BAD_SIG must win, because fields are not worth comparing until the sender
             // is proven.
             op.op_id = "dev-a:9";
             sign_op(op, b.context.signing_key, patch_plain);
         },
         "BAD_SIG"},
        {"op id of another counter, signed by A",
         [&](wire::WireOp& op, SealDevice&) {
             // The same id fault with a genuine signature from A. Now the signature passes, and
             // the disagreement between "dev-a:9" and counter 1 is what gets reported.
             op.op_id = "dev-a:9";
             sign_op(op, a_.context.signing_key, patch_plain);
         },
         "WRONG_DEVICE"},
        {"differs from the verified copy",
         [&](wire::WireOp&, SealDevice& b) {
             // The received operation is genuine here. B already holds a verified row for dev-a:1
             // with another hash, so accepting it would give one operation id two contents.
             auto done = b.db.execute(
                 "INSERT INTO sync_op (op_id, project_id, device_id, counter, seq, kind, entity, entity_id, actor, "
                 "op_hash, verified_at) VALUES ('dev-a:1', 'proj-1', 'dev-a', 1, 5, 'update', 'task', 'T1', 'user', ?1, 'now')",
                 util::base64::encode(std::string(32, '\x55')));
             ASSERT_TRUE(done) << done.error();
         },
         "BAD_CHAIN: dev-a"},
        {"held copy unreadable",
         [&](wire::WireOp&, SealDevice& b) {
             // 'AA' lacks its padding and does not decode. The broken copy must be reported and
             // not treated as though B held none, which would let the operation through.
             auto done = b.db.execute(
                 "INSERT INTO sync_op (op_id, project_id, device_id, counter, seq, kind, entity, entity_id, actor, "
                 "op_hash, verified_at) VALUES ('dev-a:1', 'proj-1', 'dev-a', 1, 5, 'update', 'task', 'T1', 'user', 'AA', 'now')");
             ASSERT_TRUE(done) << done.error();
         },
         "MALFORMED: stored_verified_op_hash: stored op_hash is not base64: " + std::string(util::base64::kDecodeRefusal)},
        {"verified head unreadable",
         [&](wire::WireOp&, SealDevice& b) {
             // "short" encodes to valid base64, so decoding succeeds and the length check has to
             // catch its 5 bytes.
             auto done = b.db.execute(
                 "INSERT INTO sync_chain_head (project_id, device_id, op_hash, verified_at) VALUES ('proj-1', 'dev-a', ?1, 'now')",
                 util::base64::encode("short"));
             ASSERT_TRUE(done) << done.error();
         },
         "MALFORMED: verified_head: stored op_hash is not 32 bytes"},
        {"does not continue the chain",
         [&](wire::WireOp& op, SealDevice&) {
             // prev_hash is signed, so without the new signature this would stop at BAD_SIG. The
             // fresh B has no head for dev-a and expects the zero head, which 32 bytes of 0x01 are
             // not.
             op.prev_hash = util::base64::encode(std::string(32, '\x01'));
             sign_op(op, a_.context.signing_key, patch_plain);
         },
         "BAD_CHAIN: dev-a"},
        {"key version left the ring", [](wire::WireOp&, SealDevice& b) { b.context.key_ring = sync::keyring::OrgKeyRing({}, 1); }, "UNKNOWN_KEY: 1"},
        {"sealed under another key",
         [&](wire::WireOp& op, SealDevice&) { sign_op(op, a_.context.signing_key, patch_plain, std::string(32, '\x22')); },
         "DECRYPT"},
        {"payload not json",
         [&](wire::WireOp& op, SealDevice&) { sign_op(op, a_.context.signing_key, "{not json"); }, "MALFORMED: payload json"},
        {"patch keys reordered",
         [&](wire::WireOp& op, SealDevice&) {
             // The same two names in another order. The next case gets the same code without
             // signing again, so the order does not alter the signed bytes, and only the
             // comparison with the decrypted payload notices it.
             op.hdr.patch_keys = std::vector<std::string>{"title", "status"};
             sign_op(op, a_.context.signing_key, patch_plain);
         },
         "HDR_MISMATCH"},
        {"patch keys reordered without re-signing",
         [](wire::WireOp& op, SealDevice&) { op.hdr.patch_keys = std::vector<std::string>{"title", "status"}; },
         "HDR_MISMATCH"},
        {"patch keys absent instead of empty",
         [&](wire::WireOp& op, SealDevice&) {
             // The payload has no patch at all, for which the header must carry an empty list. A
             // missing list is a different header, even though both name no keys.
             op.hdr.patch_keys.reset();
             sign_op(op, a_.context.signing_key, R"({"base":{}})");
         },
         "HDR_MISMATCH"},
        {"forbids false instead of absent",
         [&](wire::WireOp& op, SealDevice&) {
             op.kind = OpKind::Create;
             op.entity = "decision";
             // The old header is dropped first, because its patch_keys would not fit a create and
             // would cause a mismatch on their own.
             op.hdr = wire::Hdr{};
             // An empty forbids list must leave the flag absent. An explicit false means the same
             // to a reader but is refused, so one payload has one accepted header.
             op.hdr.forbids = false;
             sign_op(op, a_.context.signing_key, R"({"row":{"forbids":[]}})");
         },
         "HDR_MISMATCH"},
        {"name of a domain op not in the header",
         [&](wire::WireOp& op, SealDevice&) {
             op.kind = OpKind::Domain;
             // The header is left empty although the payload names "go"; the domain operation
             // sealed in seal_two carries its name in hdr.name.
             op.hdr = wire::Hdr{};
             sign_op(op, a_.context.signing_key, R"({"args":null,"name":"go"})");
         },
         "HDR_MISMATCH"},
    };
    for (const auto& c : cases) {
        // Some cases insert rows or replace the ring, so each gets a new device with an empty
        // database; a shared one would carry faults into the next case.
        SealDevice fresh_b("dev-b");
        fresh_b.context.key_ring = b_.context.key_ring;
        fresh_b.context.roster = b_.context.roster;
        wire::WireOp op = base;
        // Runs after the ring and roster are copied in, so a case can take a key or a member away
        // again.
        c.change(op, fresh_b);
        EXPECT_EQ(code_of(seal::unseal_op(fresh_b.db, fresh_b.context, op)), c.outcome) << c.name;
    }
}

TEST_F(OpSealTest, ResealingFromTheSameHeadReusesTheSeal) {
    const auto sealed = seal_two();
    const std::string zero = db::queries::zero_head();
    const auto reseal = [&](std::string_view head) {
        // The plaintext is the same on every call; only the head, the stored row and the key ring
        // vary. On failure an empty WireOp comes back, which the comparisons then reject.
        auto again = seal::seal_op(a_.db, a_.context, ops_[0], head);
        EXPECT_TRUE(again) << again.error();
        return again ? again->op : wire::WireOp{};
    };
    const auto stored_columns = [&] {
        // These five columns are the seal as stored. NULL is written out as a word so that a
        // cleared column differs from an empty text.
        auto statement = a_.db.prepare("SELECT dek_v, nonce, prev_hash, op_hash, sig FROM sync_op WHERE op_id = 'dev-a:1'");
        EXPECT_TRUE(statement && *statement->step());
        std::string out;
        for (int i = 0; i < 5; ++i) out += (statement->column_is_null(i) ? "NULL" : statement->column_text(i)) + "|";
        return out;
    };

    // The head equals the stored prev_hash and the key version is still in the ring, so the stored
    // nonce is used again. That is sound because key, nonce and content are all unchanged; a nonce
    // must not serve two different messages under one key.
    const wire::WireOp same = reseal(zero);
    EXPECT_EQ(same.enc, sealed[0].enc);
    EXPECT_EQ(same.sig, sealed[0].sig);
    const std::string columns = stored_columns();

    // Another chain position: a fresh nonce, all five columns rewritten.
    const wire::WireOp moved = reseal(std::string(32, '\x09'));
    EXPECT_NE(moved.enc.nonce, sealed[0].enc.nonce);
    EXPECT_NE(stored_columns(), columns);

    // After a key reject the engine clears dek_v and nonce: sealed afresh even from the old head.
    reseal(zero);
    // The reseal just before put the row back on the zero head, so the cleared columns are the
    // only reason left for a fresh nonce below.
    ASSERT_TRUE(a_.db.execute("UPDATE sync_op SET dek_v = NULL, nonce = NULL WHERE op_id = 'dev-a:1'"));
    const wire::WireOp cleared = reseal(zero);
    EXPECT_NE(cleared.enc.nonce, sealed[0].enc.nonce);

    // A stored version that left the ring: sealed under the current one.
    std::map<std::uint32_t, seal::SecretBytes> keys;
    // The new ring holds version 2 alone. The row was last sealed under version 1 on this very
    // head, so the missing key is what forces the new seal.
    keys.emplace(2, seal::SecretBytes(std::string(32, '\x33')));
    a_.context.key_ring = sync::keyring::OrgKeyRing(std::move(keys), 2);
    const wire::WireOp rekeyed = reseal(zero);
    EXPECT_EQ(rekeyed.enc.dek_v, 2u);
    EXPECT_NE(rekeyed.enc.nonce, cleared.enc.nonce);
}

TEST_F(OpSealTest, SealFailuresNameTheirCause) {
    seal_two();
    // No row for the op id: the update touches none.
    sync::LocalOp missing = ops_[0];
    // No row was ever inserted for this id. Sealing must fail when its result cannot be stored, or
    // the operation could go out with no record of its nonce and hash.
    missing.op_id = "dev-a:77";
    auto none = seal::seal_op(a_.db, a_.context, missing, db::queries::zero_head());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().to_string(), "seal_op: expected to update exactly one sync_op row for op_id dev-a:77, updated 0");

    // A stored nonce that is not base64, with the seal otherwise in force.
    ASSERT_TRUE(a_.db.execute("UPDATE sync_op SET nonce = 'AA=A' WHERE op_id = 'dev-a:1'"));
    // The head and key version still match the row, so this call has to reuse the stored nonce. An
    // unreadable one is an error and is not quietly replaced.
    auto bad_nonce = seal::seal_op(a_.db, a_.context, ops_[0], db::queries::zero_head());
    ASSERT_FALSE(bad_nonce);
    EXPECT_TRUE(bad_nonce.error().to_string().starts_with("seal_op: stored nonce is not base64: ")) << bad_nonce.error();
    // Valid base64 this time, but only 5 bytes, so the failure moves from decoding to the length
    // check.
    ASSERT_TRUE(a_.db.execute("UPDATE sync_op SET nonce = ?1 WHERE op_id = 'dev-a:1'", util::base64::encode("short")));
    auto short_nonce = seal::seal_op(a_.db, a_.context, ops_[0], db::queries::zero_head());
    ASSERT_FALSE(short_nonce);
    EXPECT_EQ(short_nonce.error().to_string(), "seal_op: stored nonce is not 12 bytes");

    // A ring whose current version has no key.
    a_.context.key_ring = sync::keyring::OrgKeyRing({}, 5);
    // The head differs from the stored one and version 1 has left the ring, so a fresh seal is
    // needed. That takes the current version, which is why the error names 5.
    auto no_key = seal::seal_op(a_.db, a_.context, ops_[1], std::string(32, '\x02'));
    ASSERT_FALSE(no_key);
    EXPECT_EQ(no_key.error().to_string(), "seal_op: no org key for version 5");
}

}  // namespace
}  // namespace kestrune::testing
