// Fetching the room's snapshot: only the snapshot the gateway says is for the requested number is
// read, the room id stays one path segment, the bearer and device headers go with the request,
// and failures name the address.
#include <gtest/gtest.h>

#include "support/fake_room_server.hpp"
#include "sync/engine/snapshot_fetch.hpp"
#include "sync/seal/snapshot_seal.hpp"

namespace kestrune::sync::engine {
namespace {

// Parses the snapshot number from header text, then runs whole fetches over HTTP against a fake
// server. The parser is called directly; the fixture below supplies a request for number 42 and a
// well-formed envelope. Its tests queue an answer, fetch, and then check the result and, for
// answered fetches, what the server recorded. A missing or different number is a successful fetch
// without a snapshot, while a malformed body or a 503 is an error.
TEST(SnapshotSeqHeader, CountsOnlyASignedDecimalOfVisibleText) {
    struct Case {
        std::string_view text;
        std::optional<std::int64_t> value;
    };
    // Both ends of the 64-bit range count, and one past the maximum gives nullopt instead of
    // wrapping. The literal "4\x01" "2" is split because a hex escape swallows all hex digits
    // after it: "\x012" would be a single character.
    const Case cases[] = {
        {"42", 42},          {"+42", 42},      {"-7", -7},          {"0", 0},
        {"9223372036854775807", INT64_MAX},    {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt}, {" 42", std::nullopt}, {"42a", std::nullopt},
        {"", std::nullopt},  {"+", std::nullopt}, {"4\x01" "2", std::nullopt}, {"4\xc3\xa9", std::nullopt},
        {"--1", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(parse_snapshot_seq_header(c.text), c.value);
    }
}

class SnapshotFetchTest : public ::testing::Test {
protected:
    testing::FakeRoomServer room;
    // The slash in room/one makes the escaping visible: unescaped, it would add a path segment to
    // the address.
    SnapshotFetch fetch() { return {room.url(), "room/one", "tok", "dev-me", 42, std::chrono::milliseconds(5000), {}, {}}; }
    // Nothing here is sealed with a key, so getting this envelope back shows that fetching neither
    // verifies nor decrypts it.
    static std::string envelope_json() {
        return wire::snapshot_envelope_json({1, "bm9uY2Vub25jZW5v", "Y3Q=", "dev-b", "c2ln"});
    }
};

TEST_F(SnapshotFetchTest, ReturnsTheEnvelopeOnlyForTheRequestedNumber) {
    struct Case {
        const char* name;
        std::optional<std::string> header;
        std::string body;
        bool envelope;
        std::optional<std::string> capability_header = std::nullopt;
        std::optional<std::string> sealer_capability = std::nullopt;
    };
    // The HTML body still gives success without an envelope, because the header is judged before
    // the body is parsed. Capability names match by exact case, so "Viewer" leaves the sealer
    // unnamed but does not reject the envelope.
    const Case cases[] = {
        {"matching", "42", envelope_json(), true},
        {"matching with plus sign", "+42", envelope_json(), true},
        {"another number", "41", envelope_json(), false},
        {"no header, body not even json", std::nullopt, "<html>", false},
        {"sealed by a viewer", "42", envelope_json(), true, "viewer", "viewer"},
        {"sealed by a maintainer", "42", envelope_json(), true, "maintainer", "maintainer"},
        {"a capability in another case is none", "42", envelope_json(), true, "Viewer", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A server per case keeps the request count at 1 and stops one case's queued answer from
        // reaching the next.
        testing::FakeRoomServer gateway;
        // A gateway that names the sealer's capability, beyond the route's own header.
        gateway.name_snapshot_sealers(true);
        gateway.queue_snapshot_answer({c.header, c.body, 200, c.capability_header});
        SnapshotFetch request = fetch();
        request.gateway_url = gateway.url();
        auto fetched = fetch_room_snapshot(request);
        ASSERT_TRUE(fetched) << fetched.error();
        // There are two layers: the outer result says whether the fetch failed, the inner optional
        // whether the snapshot was for 42. Header 41 passes the first and leaves the second empty,
        // so the envelope may be dereferenced only when the case expects one.
        EXPECT_EQ(fetched->has_value(), c.envelope);
        if (c.envelope) {
            EXPECT_EQ((*fetched)->envelope.device_id, "dev-b");
            EXPECT_EQ((*fetched)->sealer_capability, c.sealer_capability);
        }
        const auto requests = gateway.rest_requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].target, "/v1/sync/room%2Fone/snapshot");
        EXPECT_EQ(requests[0].authorization, "Bearer tok");
    }
}

TEST_F(SnapshotFetchTest, FailuresNameTheAddress) {
    const std::string address = room.url() + "/v1/sync/room%2Fone/snapshot";
    // The number matches, so this body is read, and its missing fields must surface as an error
    // rather than as "no snapshot".
    room.queue_snapshot_answer({"42", "{\"dek_v\":1}"});
    auto malformed = fetch_room_snapshot(fetch());
    ASSERT_FALSE(malformed);
    EXPECT_EQ(malformed.error().kind(), AppError::Kind::Serialization);

    room.queue_snapshot_answer({"42", "busy", 503});
    auto refused = fetch_room_snapshot(fetch());
    ASSERT_FALSE(refused);
    // The whole text is compared, so the server's body, "busy", must not appear in it.
    EXPECT_EQ(refused.error().payload_text(), "snapshot fetch " + address + ": HTTP 503 Service Unavailable");
}

}  // namespace
}  // namespace kestrune::sync::engine
