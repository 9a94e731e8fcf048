// A snapshot sealed by one member is what another member rebuilds its tables from: it must open
// only for the project and sequence number it was sealed for, only under the signer's key, and
// every tampered byte must be caught before decryption.
#include <gtest/gtest.h>

#include "seal_pair.hpp"
#include "sync/seal/snapshot_seal.hpp"

namespace kestrune::testing {
namespace {

namespace seal = sync::seal;
namespace wire = sync::wire;

class SnapshotSealTest : public SealPairTest {
protected:
    // The second row has no name, so rows of one table with different columns must come through
    // sealing unchanged.
    static wire::SnapshotState sample_state() {
        wire::SnapshotState state;
        state.tables["task"] = {nlohmann::json{{"id", "T1"}, {"name", "First"}}, nlohmann::json{{"id", "T2"}}};
        state.chain_heads["dev-a"] = util::base64::encode(std::string(32, '\x05'));
        return state;
    }
    static std::string outcome(const std::expected<wire::SnapshotState, seal::UnsealError>& opened) {
        return opened ? "OK" : opened.error().text();
    }
};

TEST_F(SnapshotSealTest, SealedByAOpensOnB) {
    const auto state = sample_state();
    // The project and sequence number are arguments both here and in open_snapshot. The opener
    // states what it expects, and the signature ties the envelope to those values.
    auto first = seal::seal_snapshot(a_.context, "cloud-1", 40, state);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->device_id, "dev-a");
    // The envelope records the signer and the key version, which tell B whose public key and which
    // ring entry to use.
    EXPECT_EQ(first->dek_v, 1u);
    auto opened = seal::open_snapshot(b_.context, "cloud-1", 40, *first);
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_EQ(*opened, state);

    // Sealed again: new nonce, ciphertext and signature; the same state inside.
    auto second = seal::seal_snapshot(a_.context, "cloud-1", 40, state);
    ASSERT_TRUE(second);
    EXPECT_NE(second->nonce, first->nonce);
    EXPECT_NE(second->ct, first->ct);
    EXPECT_NE(second->sig, first->sig);
    EXPECT_EQ(*seal::open_snapshot(b_.context, "cloud-1", 40, *second), state);

    // Zero is the lowest sequence number accepted (-1 is refused below), and a state with no
    // tables or heads must still seal and open.
    auto empty = seal::seal_snapshot(a_.context, "cloud-1", 0, wire::SnapshotState{});
    ASSERT_TRUE(empty);
    EXPECT_EQ(outcome(seal::open_snapshot(b_.context, "cloud-1", 0, *empty)), "OK");
}

TEST_F(SnapshotSealTest, TamperedOrMisaddressedSnapshotsAreRefused) {
    auto sealed = seal::seal_snapshot(a_.context, "cloud-1", 40, sample_state());
    ASSERT_TRUE(sealed);
    // Changes one bit of the middle byte, index 6 in a 12-byte nonce, and encodes the result
    // again. Length and base64 stay valid, so the format checks pass and the signature has to
    // catch it. The text must be valid, non-empty base64.
    const auto flip = [](std::string text) {
        std::string bytes = *util::base64::decode(text);
        bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x40);
        return util::base64::encode(bytes);
    };
    // The change receives the envelope and the other three inputs of open_snapshot by reference,
    // so a case can alter either what was sent or what the opener expects.
    struct Case {
        const char* name;
        std::function<void(wire::SnapshotEnvelope&, std::string& project, std::int64_t& upto, seal::CryptoContext&)> change;
        std::string outcome;
    };
    using E = wire::SnapshotEnvelope;
    using C = seal::CryptoContext;
    // The codes also fix the order of the checks. With dek_v set to 2 the ring has no such key,
    // yet the result is BAD_SIG and not UNKNOWN_KEY: the version is signed, and the signature is
    // checked before a key is looked up.
    const std::vector<Case> cases = {
        {"nonce 11 bytes", [](E& e, std::string&, std::int64_t&, C&) { e.nonce = util::base64::encode(std::string(11, 'n')); },
         "MALFORMED: nonce"},
        {"ct not base64", [](E& e, std::string&, std::int64_t&, C&) { e.ct += "="; }, "MALFORMED: ct"},
        {"sig not base64", [](E& e, std::string&, std::int64_t&, C&) { e.sig = "?"; }, "MALFORMED: sig"},
        {"unknown signer", [](E& e, std::string&, std::int64_t&, C&) { e.device_id = "dev-x"; }, "UNKNOWN_DEVICE: dev-x"},
        {"negative seq", [](E&, std::string&, std::int64_t& upto, C&) { upto = -1; }, "MALFORMED: canon: upto_seq out of range"},
        {"flipped ciphertext byte", [&](E& e, std::string&, std::int64_t&, C&) { e.ct = flip(e.ct); }, "BAD_SIG"},
        {"flipped nonce byte", [&](E& e, std::string&, std::int64_t&, C&) { e.nonce = flip(e.nonce); }, "BAD_SIG"},
        {"another seq", [](E&, std::string&, std::int64_t& upto, C&) { upto = 41; }, "BAD_SIG"},
        {"another project", [](E&, std::string& project, std::int64_t&, C&) { project = "cloud-2"; }, "BAD_SIG"},
        {"another key version", [](E& e, std::string&, std::int64_t&, C&) { e.dek_v = 2; }, "BAD_SIG"},
        {"key left the ring", [](E&, std::string&, std::int64_t&, C& c) { c.key_ring = sync::keyring::OrgKeyRing({}, 1); }, "UNKNOWN_KEY: 1"},
        {"ring holds another key under v1",
         [](E&, std::string&, std::int64_t&, C& c) {
             // The lookup of version 1 succeeds and A's signature is still good, since neither
             // depends on the key bytes B holds. Only decryption can find that the key is a
             // different one.
             std::map<std::uint32_t, seal::SecretBytes> keys;
             keys.emplace(1, seal::SecretBytes(std::string(32, '\x77')));
             c.key_ring = sync::keyring::OrgKeyRing(std::move(keys), 1);
         },
         "DECRYPT"},
    };
    for (const auto& c : cases) {
        // Every case starts from the one valid envelope, so its change is the only fault.
        wire::SnapshotEnvelope envelope = *sealed;
        std::string project = "cloud-1";
        std::int64_t upto = 40;
        // A copy, because some cases replace the key ring. Opening a snapshot takes no database,
        // so copying the context is enough and no new device is needed.
        seal::CryptoContext context = b_.context;
        c.change(envelope, project, upto, context);
        EXPECT_EQ(outcome(seal::open_snapshot(context, project, upto, envelope)), c.outcome) << c.name;
    }
}

TEST_F(SnapshotSealTest, NoKeyForTheCurrentVersion) {
    // The ring names version 4 as current but holds no keys. Sealing must fail here, since an
    // envelope marked with a version that has no key could not be opened by other members.
    a_.context.key_ring = sync::keyring::OrgKeyRing({}, 4);
    auto sealed = seal::seal_snapshot(a_.context, "cloud-1", 1, wire::SnapshotState{});
    ASSERT_FALSE(sealed);
    EXPECT_EQ(sealed.error().to_string(), "seal_snapshot: no org key for version 4");
}

}  // namespace
}  // namespace kestrune::testing
