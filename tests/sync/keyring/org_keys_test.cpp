// The key ring and roster come from an outside service: every answer that is not exactly a usable
// ring must fail with its own text (naming the URL, never the token), the organisation id must
// stay one path segment, and a roster key must be a real Ed25519 point before it is trusted.
#include <gtest/gtest.h>

#include "support/stub_gateway.hpp"
#include "sync/keyring/org_keys.hpp"
#include "util/base64.hpp"

namespace kestrune::sync::keyring {
namespace {

using testing::StubGateway;
using testing::StubReply;

// Plays the organisation service with a local stub and checks how its answers become a key ring or
// a device list. Each fetch test queues a reply, calls the client and compares the result or the
// error text, often together with the request the stub recorded. Device keys are returned by the
// fetch unchecked and are judged only on insertion into a roster, which the last test covers with
// no server at all. The two keys here are 32 equal bytes each, so a decoded key is easy to
// recognise.
const std::string kKey1 = util::base64::encode(std::string(32, '\x01'));
const std::string kKey2 = util::base64::encode(std::string(32, '\x02'));

class OrgKeysFetchTest : public ::testing::Test {
protected:
    // Built anew on each call from the stub's address. The bearer is a fixed word, so that the
    // tests can find it in the header and search error texts for it.
    GatewayCall call() const {
        GatewayCall c;
        c.base_url = stub_.url();
        c.bearer = "secret-token";
        return c;
    }
    // Spells out the address that the error texts are expected to quote.
    std::string keys_url() const { return stub_.url() + "/v1/orgs/org-1/keys"; }
    StubGateway stub_;
};

TEST_F(OrgKeysFetchTest, RingHoldsEveryDecodedKeyWithItsCurrentVersion) {
    // Version 1 appears twice, first with the first key and then with the second, so three entries
    // make a ring of two. The unknown fields `extra` and `other` are ignored.
    stub_.push(StubReply{200, R"({"keys":[{"v":1,"key":")" + kKey1 + R"("},{"v":2,"key":")" + kKey2 +
                                  R"("},{"v":1,"key":")" + kKey2 + R"(","extra":true}],"current_v":2,"other":[1]})"});
    auto ring = fetch_org_keys(call(), "org-1");
    ASSERT_TRUE(ring) << ring.error();
    EXPECT_EQ(ring->current_v(), 2u);
    EXPECT_EQ(ring->size(), 2u);
    // A later entry of a version wins.
    EXPECT_EQ(ring->key(1)->view(), std::string(32, '\x02'));
    // Asking for a version the ring lacks gives a null pointer and no error, so callers have to
    // check.
    EXPECT_EQ(ring->key(3), nullptr);

    const auto requests = stub_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/v1/orgs/org-1/keys");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer secret-token");
}

TEST_F(OrgKeysFetchTest, RefusedAnswersFailWithTheirTexts) {
    const std::string url = keys_url();
    // One byte short but valid base64, so it passes decoding and is stopped by the length check.
    const std::string short_key = util::base64::encode(std::string(31, 'k'));
    struct Case {
        StubReply reply;
        std::string message;  // the whole text, or its start when it ends with "..."
    };
    // The texts tell apart three stages: an HTTP status other than success, a body that does not
    // parse into the expected shape, and a well-formed ring that cannot be used. Cutting a key to
    // 43 characters removes its padding, which already makes it bad base64. `current_v` has to be
    // a non-negative integer: "1", 1.0 and -1 are all refused. For a status without a known name
    // the empty body still leaves the trailing space.
    const Case cases[] = {
        {{200, R"({"current_v":1,"keys":[]})"},
         "sync client: fetch_org_keys " + url + ": current_v 1 is not present in the returned ring"},
        {{200, R"({"current_v":3,"keys":[{"v":1,"key":")" + kKey1 + R"("}]})"},
         "sync client: fetch_org_keys " + url + ": current_v 3 is not present in the returned ring"},
        // Every key is checked before current_v.
        {{200, R"({"current_v":3,"keys":[{"v":1,"key":")" + kKey1.substr(0, 43) + R"("}]})"},
         "sync client: org key v1 is not base64: ..."},
        {{200, R"({"current_v":1,"keys":[{"v":1,"key":")" + short_key + R"("}]})"},
         "sync client: org key v1 must be 32 bytes, got 31"},
        {{200, "not json"}, "sync client: fetch_org_keys " + url + ": bad json: ..."},
        {{200, ""}, "sync client: fetch_org_keys " + url + ": bad json: ..."},
        {{200, R"({"current_v":"1","keys":[]})"}, "sync client: fetch_org_keys " + url + ": bad json: current_v: invalid type..."},
        {{200, R"({"current_v":1.0,"keys":[]})"}, "sync client: fetch_org_keys " + url + ": bad json: current_v: invalid type..."},
        {{200, R"({"current_v":-1,"keys":[]})"}, "sync client: fetch_org_keys " + url + ": bad json: current_v: invalid value..."},
        {{200, R"({"current_v":1,"keys":[],"keys":[]})"},
         "sync client: fetch_org_keys " + url + ": bad json: duplicate field `keys`..."},
        {{200, R"({"current_v":1})"}, "sync client: fetch_org_keys " + url + ": bad json: missing field `keys`..."},
        {{200, R"({"current_v":1,"keys":[{"v":1}]})"},
         "sync client: fetch_org_keys " + url + ": bad json: keys[0]: missing field `key`..."},
        {{200, R"({"current_v":1,"keys":[]} {})"}, "sync client: fetch_org_keys " + url + ": bad json: trailing characters..."},
        {{404, R"({"error":"no such org"})"}, "sync client: fetch_org_keys " + url + R"(: HTTP 404 Not Found {"error":"no such org"})"},
        {{401, "expired"}, "sync client: fetch_org_keys " + url + ": HTTP 401 Unauthorized expired"},
        {{477, ""}, "sync client: fetch_org_keys " + url + ": HTTP 477 <unknown status code> "},
    };
    for (const auto& c : cases) {
        // One reply is queued for each call, so the cases stay independent although they share the
        // stub.
        stub_.push(c.reply);
        auto ring = fetch_org_keys(call(), "org-1");
        ASSERT_FALSE(ring) << c.reply.body;
        const std::string text = ring.error().to_string();
        if (c.message.ends_with("...")) {
            // The three dots are cut off and the rest is compared as a prefix, which leaves the
            // parser's own wording open.
            EXPECT_TRUE(text.starts_with(c.message.substr(0, c.message.size() - 3))) << text;
        } else {
            EXPECT_EQ(text, c.message);
        }
        EXPECT_EQ(text.find("secret-token"), std::string::npos) << text;
    }
    // No retry: one request per call.
    EXPECT_EQ(stub_.request_count(), std::size(cases));
}

TEST_F(OrgKeysFetchTest, OrganisationIdStaysOneSegment) {
    // An empty device list is a valid answer, unlike an empty key ring, which can never contain
    // its `current_v`.
    stub_.push(StubReply{200, R"({"devices":[]})"});
    auto devices = fetch_org_devices(call(), "a/../b?c");
    ASSERT_TRUE(devices) << devices.error();
    EXPECT_TRUE(devices->empty());
    ASSERT_EQ(stub_.request_count(), 1u);
    // Each slash becomes %2F and the question mark %3F, so the id can neither climb out of
    // `/v1/orgs/` nor start a query; the dots may stay, since "a%2F..%2Fb%3Fc" is a single
    // segment.
    EXPECT_EQ(stub_.requests()[0].path, "/v1/orgs/a%2F..%2Fb%3Fc/devices");
    EXPECT_EQ(stub_.requests()[0].query, "");
}

TEST_F(OrgKeysFetchTest, DeviceListIsReturnedAsReceived) {
    // The same device twice, once with a key that is no base64: neither is dropped or merged at
    // this point, and the order is kept.
    stub_.push(StubReply{200, R"({"devices":[{"device_id":"d1","sign_pubkey":"not base64"},{"sign_pubkey":"k","device_id":"d1"}]})"});
    auto devices = fetch_org_devices(call(), "org-1");
    ASSERT_TRUE(devices) << devices.error();
    ASSERT_EQ(devices->size(), 2u);
    EXPECT_EQ((*devices)[0].sign_pubkey, "not base64");
    EXPECT_EQ((*devices)[1].sign_pubkey, "k");

    const std::string url = stub_.url() + "/v1/orgs/org-1/devices";
    stub_.push(StubReply{403, "forbidden"});
    EXPECT_EQ(fetch_org_devices(call(), "org-1").error().to_string(),
              "sync client: fetch_org_devices " + url + ": HTTP 403 Forbidden forbidden");
    // Only the content of a key is left unchecked; a missing field still fails the whole list, and
    // the text gives the index of the entry.
    stub_.push(StubReply{200, R"({"devices":[{"device_id":"d1"}]})"});
    EXPECT_TRUE(fetch_org_devices(call(), "org-1").error().to_string().starts_with(
        "sync client: fetch_org_devices " + url + ": bad json: devices[0]: missing field `sign_pubkey`"));
}

TEST_F(OrgKeysFetchTest, UnreachableOrUntrustedGatewayIsATransportFailure) {
    GatewayCall closed = call();
    // Nothing listens at the address any more, so the call fails before there is any HTTP status
    // to report.
    stub_.stop();
    auto refused = fetch_org_keys(closed, "org-1");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().to_string().starts_with("sync client: fetch_org_keys " + keys_url() + ": ")) << refused.error();

    GatewayCall plain = call();
    // Plain http to a host other than the local stub. Both checks compare the text only up to the
    // URL; the reason after it is not pinned.
    plain.base_url = "http://gateway.example";
    auto untrusted = fetch_org_devices(plain, "org-1");
    ASSERT_FALSE(untrusted);
    EXPECT_TRUE(untrusted.error().to_string().starts_with("sync client: fetch_org_devices http://gateway.example/v1/orgs/org-1/devices: "))
        << untrusted.error();
}

TEST(RosterInsertTest, OnlyCanonicalKeysOnTheCurveEnterTheRoster) {
    // The RFC 8032 test key 1.
    const std::string valid = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
    // The bytes 02 and 31 zeros stand for y = 2 in little-endian form. Length and base64 are
    // right, so only the curve check can refuse it.
    const std::string off_curve = util::base64::encode(std::string("\x02") + std::string(31, '\0'));
    struct Case {
        std::string key;
        std::string error;
    };
    // The cases fail one check after another: encoding, length, curve. The key ending in "Rp="
    // differs from the valid one only in its last letter: 'o' is 101000 and 'p' is 101001, and the
    // last two of those bits carry no data for 32 bytes. A lenient decoder would read the same key
    // from both, so the spare bit must be refused to keep one spelling per key.
    const Case cases[] = {
        {valid, ""},
        {valid.substr(0, 43), "sync keys: device d1 public key is not canonical base64: ..."},
        {"11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURp=", "sync keys: device d1 public key is not canonical base64: ..."},
        {util::base64::encode(std::string(31, 'x')), "sync keys: device d1 public key must be 32 bytes, got 31"},
        {off_curve, "sync keys: device d1 public key is not a valid Ed25519 point: ..."},
    };
    for (const auto& c : cases) {
        const seal::PublicKey old = *seal::PublicKey::from_bytes(std::string(32, '\x09'));
        // The device is already present with another key in every case, so a success has to
        // overwrite it.
        DeviceRoster roster{{"d1", old}};
        auto inserted = insert_roster_device(roster, "d1", c.key);
        if (c.error.empty()) {
            ASSERT_TRUE(inserted) << inserted.error();
            // Compared with the decoded bytes, which shows that the new key has replaced the old
            // one.
            EXPECT_EQ(roster.at("d1").bytes(), *util::base64::decode(valid));
            continue;
        }
        ASSERT_FALSE(inserted) << c.key;
        EXPECT_TRUE(inserted.error().to_string().starts_with(c.error.substr(0, c.error.size() - 3))) << inserted.error();
        // A refused key leaves the device's earlier key in place.
        EXPECT_EQ(roster.at("d1"), old);
    }
}

}  // namespace
}  // namespace kestrune::sync::keyring
