// Every member's device must produce the same header, signed and snapshot bytes, or signatures and
// op hashes stop matching across devices: the encodings are checked against golden vectors written
// from the byte tables, not from this code. Also the clear header derivation and the standard
// Ed25519 test vector, which pins the signing key to RFC 8032.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/test_paths.hpp"
#include "support/wire_op_text.hpp"
#include "sync/seal/canonical.hpp"
#include "sync/seal/crypto.hpp"
#include "util/base64.hpp"

namespace kestrune::sync::seal {
namespace {

using nlohmann::json;

// Reads a single token, so a fixture must hold its hex without spaces or line breaks inside; a
// newline at the end does no harm. A file that cannot be opened leaves the string empty, which is
// reported by name.
std::string golden_hex(std::string_view name) {
    std::ifstream in(testing::source_dir() / "tests/sync/fixtures" / (std::string(name) + ".hex"));
    std::string hex;
    in >> hex;
    EXPECT_FALSE(hex.empty()) << "missing fixture " << name;
    return hex;
}

std::string hex_of(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    // The unsigned type matters: as a signed char, a byte such as 0xAA would be negative and the
    // shift would index before the table. Here it gives 10 and 10, so "aa". The digits are lower
    // case, and the comparison with a fixture is by text.
    for (unsigned char c : bytes) {
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 15]);
    }
    return out;
}

std::string bytes_of_hex(std::string_view hex) {
    std::string out;
    // Two digits make one byte: "9d" becomes 157. Writing the bound as i + 1 < size keeps the
    // empty string from underflowing, and a lone last digit is dropped.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

TEST(CanonicalBytesTest, MatchGoldenVectors) {
    wire::Hdr update;
    // The keys are deliberately unsorted, and "ab" shares a prefix with "a", so the fixture also
    // pins the order in which they are encoded.
    update.patch_keys = std::vector<std::string>{"b", "a", "ab"};
    wire::Hdr decision;
    decision.forbids = true;
    wire::Hdr domain;
    domain.name = "set_active";
    const wire::Hdr none;
    struct Case {
        const char* fixture;
        OpHeaderFields fields;
    };
    // Each case covers one operation kind, with the header fact that belongs to it. The structs
    // hold pointers to the headers above, which must outlive them. The last field of the domain
    // case is the largest unsigned 32-bit value, so a narrower or signed encoding would not match.
    const Case cases[] = {
        {"seal_header_update", {"dev-a:7", "proj-1", "dev-a", 7, OpKind::Update, "task", "T1", &update, 3}},
        {"seal_header_delete", {"dev-a:8", "proj-1", "dev-a", 8, OpKind::Delete, "task", "T1", &none, 3}},
        {"seal_header_decision", {"dev-a:9", "proj-1", "dev-a", 9, OpKind::Create, "decision", "D1", &decision, 1}},
        {"seal_header_domain", {"dev-a:10", "proj-1", "dev-a", 10, OpKind::Domain, "task", "T1", &domain, 4294967295u}},
    };
    for (const auto& c : cases) {
        auto bytes = op_header_bytes(c.fields);
        ASSERT_TRUE(bytes) << bytes.error();
        EXPECT_EQ(hex_of(*bytes), golden_hex(c.fixture)) << c.fixture;
    }

    // The nonce is 0 to 11 and the ciphertext 0x10 to 0x23, so every byte differs and a shifted or
    // swapped field shows in the result. The nonce starts with a zero byte and is built by
    // push_back, since a plain literal would end there.
    std::string nonce;
    for (int i = 0; i < 12; ++i) nonce.push_back(static_cast<char>(i));
    std::string ct;
    for (int i = 0; i < 20; ++i) ct.push_back(static_cast<char>(0x10 + i));
    // The header is encoded again because the signed bytes are built onto it: the string is moved
    // into the next call and is not usable afterwards.
    auto header = op_header_bytes(cases[0].fields);
    ASSERT_TRUE(header) << header.error();
    auto signed_bytes = op_signed_bytes_after(std::move(*header), OpSignedFields{nonce, ct, "user", "cli",
                                                                                 "2026-01-02T03:04:05.678Z",
                                                                                 std::string(32, '\xAA')});
    ASSERT_TRUE(signed_bytes) << signed_bytes.error();
    EXPECT_EQ(hex_of(*signed_bytes), golden_hex("seal_signed_update"));

    auto canon = snapshot_canon_bytes("cloud-9", 1234, 3);
    ASSERT_TRUE(canon) << canon.error();
    EXPECT_EQ(hex_of(*canon), golden_hex("seal_snapshot_canon"));
}

TEST(CanonicalBytesTest, EmptyAndAbsentPatchKeysEncodeAlike) {
    wire::Hdr empty;
    empty.patch_keys = std::vector<std::string>{};
    const wire::Hdr absent;
    // One struct serves both encodings, and only its header pointer changes in between, so a
    // difference could come from nothing but the patch keys.
    OpHeaderFields fields{"d:1", "p", "d", 1, OpKind::Update, "task", "T", &empty, 1};
    auto with_empty = op_header_bytes(fields);
    fields.hdr = &absent;
    auto with_absent = op_header_bytes(fields);
    ASSERT_TRUE(with_empty && with_absent);
    EXPECT_EQ(*with_empty, *with_absent);
}

TEST(CanonicalBytesTest, NegativeNumbersAreOutOfRange) {
    const wire::Hdr none;
    // The op_id carries the same -1, so the two agree and the range is the only thing to refuse. A
    // negative number must give an error, because converted to unsigned it would become a huge
    // valid one.
    auto header = op_header_bytes({"d:-1", "p", "d", -1, OpKind::Delete, "task", "T", &none, 1});
    ASSERT_FALSE(header);
    EXPECT_EQ(header.error().to_string(), "canon: counter out of range");
    auto canon = snapshot_canon_bytes("p", -1, 1);
    ASSERT_FALSE(canon);
    EXPECT_EQ(canon.error().to_string(), "canon: upto_seq out of range");
}

TEST(DeriveHdrTest, FactsByKind) {
    struct Case {
        OpKind kind;
        const char* entity;
        json payload;
        std::string header;  // the JSON the writer gives
    };
    // An update always gets a patch_keys list, sorted, and an empty one when the patch is missing
    // or is not an object. A name counts only if it is a string. The forbids flag needs three
    // things together: a create, the entity decision and a list with something in it; otherwise it
    // is left out, not written as false.
    const Case cases[] = {
        {OpKind::Update, "task", json{{"patch", {{"b", 1}, {"a", 2}, {"ab", 3}}}}, R"({"patch_keys":["a","ab","b"]})"},
        {OpKind::Update, "task", json{{"base", json::object()}}, R"({"patch_keys":[]})"},
        {OpKind::Update, "task", json{{"patch", json::array({"a"})}}, R"({"patch_keys":[]})"},
        {OpKind::Update, "task", json::array(), R"({"patch_keys":[]})"},
        {OpKind::Domain, "task", json{{"name", "claim"}, {"args", nullptr}}, R"({"name":"claim"})"},
        {OpKind::Domain, "task", json{{"name", 5}}, "{}"},
        {OpKind::Create, "decision", json{{"row", {{"forbids", json::array({"x"})}}}}, R"({"forbids":true})"},
        {OpKind::Create, "decision", json{{"row", {{"forbids", json::array()}}}}, "{}"},
        {OpKind::Create, "decision", json{{"row", json::object()}}, "{}"},
        {OpKind::Create, "task", json{{"row", {{"forbids", json::array({"x"})}}}}, "{}"},
        {OpKind::Delete, "decision", json::object(), "{}"},
    };
    for (const auto& c : cases) {
        wire::WireOp op;
        op.hdr = derive_hdr(c.kind, c.entity, c.payload);
        const std::string written = kestrune::testing::wire_op_text(op);
        // Six is the length of "hdr": with its quotes and colon, so the slice starts at the value.
        // It ends where the enc member begins, which relies on the writer putting enc right after
        // hdr: "hdr":{},"enc" gives {}.
        const auto start = written.find("\"hdr\":") + 6;
        const auto end = written.find(",\"enc\"");
        EXPECT_EQ(written.substr(start, end - start), c.header) << c.payload.dump();
    }
}

TEST(SigningKeyTest, MatchesTheStandardVector) {
    // RFC 8032 section 7.1, test 1: the empty message.
    const std::string seed = bytes_of_hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
    auto key = SigningKey::from_seed(seed);
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(hex_of(key->public_key()), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    // Ed25519 signing uses no randomness, so the same seed and message always give the same 64
    // bytes and the whole signature can be compared.
    auto signature = key->sign("");
    ASSERT_TRUE(signature) << signature.error();
    EXPECT_EQ(hex_of(*signature),
              "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
    auto verifier = PublicKey::from_bytes(key->public_key());
    ASSERT_TRUE(verifier) << verifier.error();
    EXPECT_TRUE(verifier->verifies("", *signature));
    // Another message, or a signature one byte short, gives a plain false and not an error.
    EXPECT_FALSE(verifier->verifies("x", *signature));
    EXPECT_FALSE(verifier->verifies("", signature->substr(0, 63)));
    EXPECT_TRUE(is_ed25519_public_key(key->public_key()));
}

TEST(SigningKeyTest, PointCheckRefusesEncodingsOffTheCurve) {
    struct Case {
        std::string hex;
        bool point;
    };
    // The 32 bytes hold y with the lowest byte first, and the top bit of the last byte is the sign
    // of x. That is why 01 at the front means y = 1 and 80 at the end sets the sign. The prime is
    // 2^255 - 19, so its lowest byte is 256 - 19 = 237, written ed, and its last is 7f.
    const Case cases[] = {
        {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", true},
        // y = 1 is the neutral point; with the sign bit set x would be a negative zero.
        {"0100000000000000000000000000000000000000000000000000000000000000", true},
        {"0100000000000000000000000000000000000000000000000000000000000080", false},
        // y = p is not reduced.
        {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
        // y = 2 gives no square x^2.
        {"0200000000000000000000000000000000000000000000000000000000000000", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_ed25519_public_key(bytes_of_hex(c.hex)), c.point) << c.hex;
    // Every public key a seed gives is a point, whatever its sign bit.
    for (int fill = 0; fill < 64; ++fill) {
        // The fill bytes run from 1 to 253 in steps of four, so the 64 seeds are all different.
        auto key = SigningKey::from_seed(std::string(32, static_cast<char>(fill * 4 + 1)));
        ASSERT_TRUE(key);
        EXPECT_TRUE(is_ed25519_public_key(key->public_key())) << fill;
    }
}

TEST(EnvelopeTest, OpensOnlyWithItsKeyNonceAndAad) {
    const std::string key(32, 'k');
    const std::string nonce(12, 'n');
    auto sealed = seal_envelope(key, nonce, "aad", "plain text");
    ASSERT_TRUE(sealed) << sealed.error();
    // The sealed text is exactly the plaintext length plus the tag, here 10 + kTagBytes; the nonce
    // is not stored in it, so the caller must keep it.
    EXPECT_EQ(sealed->size(), std::string("plain text").size() + kTagBytes);
    EXPECT_EQ(*open_envelope(key, nonce, "aad", *sealed), "plain text");
    // A wrong key, nonce or AAD and a cut text give the same message, so the error does not tell
    // which input was at fault. The last case leaves 5 bytes and must fail in the same way, not by
    // reading past the end.
    const std::string decrypt_failed = "sync envelope: decrypt failed (tag or AAD mismatch)";
    EXPECT_EQ(open_envelope(key, nonce, "aaD", *sealed).error().to_string(), decrypt_failed);
    EXPECT_EQ(open_envelope(std::string(32, 'K'), nonce, "aad", *sealed).error().to_string(), decrypt_failed);
    EXPECT_EQ(open_envelope(key, std::string(12, 'N'), "aad", *sealed).error().to_string(), decrypt_failed);
    EXPECT_EQ(open_envelope(key, nonce, "aad", sealed->substr(0, 5)).error().to_string(), decrypt_failed);
}

}  // namespace
}  // namespace kestrune::sync::seal
