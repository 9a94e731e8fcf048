/*
 * Fetches an organisation's data keys and device list from the gateway and checks key material
 * before it enters a ring or roster. Both fetches build a URL, run get, and parse the body
 * strictly with read_whole; a failure at any step ends the call with no partial result. Data keys
 * are decoded and checked during the fetch, while device keys come back as text and are checked
 * when insert_roster_device stores them. Texts holding data keys are wiped on the way out.
 */
#include "sync/keyring/org_keys.hpp"

#include <fmt/format.h>

#include "services/gateway/gateway_address.hpp"
#include "util/base64.hpp"
#include "util/json/reader.hpp"
#include "util/json/record.hpp"
#include "util/text.hpp"

namespace kestrune::sync::keyring {

namespace {

using namespace util::json;

// These names serve only as the call's label in failure messages.
constexpr std::string_view kKeysCall = "fetch_org_keys";
constexpr std::string_view kDevicesCall = "fetch_org_devices";

// Holds a data key as base64 text and wipes it on destruction, so copies and moved-from entries
// are wiped as well. The move operations are declared because a user-written destructor suppresses
// the implicit ones; noexcept lets a growing vector move entries instead of copying the key text.
struct KeyEntry {
    std::uint32_t v = 0;
    std::string key;
    KeyEntry() = default;
    KeyEntry(const KeyEntry&) = default;
    KeyEntry(KeyEntry&&) noexcept = default;
    KeyEntry& operator=(const KeyEntry&) = default;
    KeyEntry& operator=(KeyEntry&&) noexcept = default;
    ~KeyEntry() {
        seal::wipe_string(key);
        v = 0;
    }
};

struct KeysResponse {
    std::uint32_t current_v = 0;
    std::vector<KeyEntry> keys;
};

// Wipes a text holding key material however the call ends.
struct WipeOnExit {
    // A reference, so the guard must be declared after the text it wipes and be destroyed before
    // it.
    std::string& text;
    ~WipeOnExit() { seal::wipe_string(text); }
};

// Encoding keeps a slash inside the id from starting a new segment: "a/b" becomes "a%2Fb".
std::string org_url(const GatewayCall& call, std::string_view org_id, std::string_view leaf) {
    return fmt::format("{}/v1/orgs/{}/{}", call.base_url, util::text::percent_encode(org_id), leaf);
}

std::unexpected<AppError> failure(std::string_view what, const std::string& url, std::string_view detail) {
    return fail(AppError::unavailable(fmt::format("sync client: {} {}: {}", what, url, detail)));
}

// GET with the bearer; the body of a 2xx answer, or the transport or HTTP failure.
Result<std::string> get(const GatewayCall& call, const std::string& url, std::string_view what) {
    // Checked before the request is built, so a refused address never receives the bearer token.
    if (!services::gateway::is_trusted_gateway_url(call.base_url)) {
        return failure(what, url, "the gateway address must be https, or http to a loopback host");
    }
    net::HttpClientRequest request;
    request.method = "GET";
    request.url = url;
    request.headers.add("Authorization", "Bearer " + call.bearer);
    request.timeout = call.timeout;
    request.stop = call.stop;
    auto response = net::http_request(request, call.client);
    if (!response) return failure(what, url, response.error().payload_text());
    // Only 200 to 299 count as success; a 304, for instance, becomes a failure that carries its
    // status and body.
    if (response->status < 200 || response->status > 299) {
        std::string_view reason = net::status_reason(response->status);
        if (reason.empty()) reason = "<unknown status code>";
        return failure(what, url, fmt::format("HTTP {} {} {}", response->status, reason, response->body));
    }
    return std::move(response->body);
}

RecordRead<KeyEntry> read_key_entry(Parser& parser, const std::string& path) {
    KeyEntry entry;
    // The rules write straight into the entry's fields, so the entry has to outlive read_record.
    const std::vector<MemberRule> rules{bind_member("v", Presence::Required, entry.v, read_u32),
                                        bind_member("key", Presence::Required, entry.key, read_text)};
    if (auto read = read_record(parser, path, "OrgKeyEntry", rules); !read) return std::unexpected(read.error());
    return entry;
}

RecordRead<OrgDevice> read_device(Parser& parser, const std::string& path) {
    OrgDevice device;
    const std::vector<MemberRule> rules{bind_member("device_id", Presence::Required, device.device_id, read_text),
                                        bind_member("sign_pubkey", Presence::Required, device.sign_pubkey, read_text)};
    if (auto read = read_record(parser, path, "OrgDeviceEntry", rules); !read) return std::unexpected(read.error());
    return device;
}

// Parses a text that must be exactly one record. rules_for is called with the finished local
// record because the rules bind to its fields, and the record is returned only after finish()
// accepts the end of the text, so a valid object followed by further content is a failure.
template <typename T, typename Rules>
RecordRead<T> read_whole(std::string_view text, std::string_view record_name, Rules rules_for) {
    Parser parser(text);
    T record;
    if (auto read = read_record(parser, "", record_name, rules_for(record)); !read) return std::unexpected(read.error());
    if (auto end = parser.finish(); !end) return std::unexpected(syntax_failure("", end.error()));
    return record;
}

}  // namespace

// The pointer leads into the map: it stays valid while other versions are removed, but not once
// this version is removed or the ring is destroyed.
const seal::SecretBytes* OrgKeyRing::key(std::uint32_t version) const {
    const auto found = keys_.find(version);
    return found == keys_.end() ? nullptr : &found->second;
}

Result<OrgKeyRing> fetch_org_keys(const GatewayCall& call, std::string_view org_id) {
    const std::string url = org_url(call, org_id, "keys");
    auto body = get(call, url, kKeysCall);
    if (!body) return fail(body.error());
    // Set before parsing, so every later return, including the failures, wipes the response text.
    WipeOnExit wipe_body{*body};
    auto response = read_whole<KeysResponse>(*body, "OrgKeysResponse", [](KeysResponse& r) {
        return std::vector<MemberRule>{
            bind_member("current_v", Presence::Required, r.current_v, read_u32),
            bind_member("keys", Presence::Required, r.keys,
                        [](Parser& p, const std::string& path) { return read_list<KeyEntry>(p, path, read_key_entry); })};
    });
    if (!response) return failure(kKeysCall, url, fmt::format("bad json: {}", response.error().message));

    // Every key is decoded before `current_v` is looked at; a later entry of a version wins.
    std::map<std::uint32_t, seal::SecretBytes> keys;
    // One bad entry fails the whole fetch, even if its version is not the current one. With
    // entries v1, v2, v1 the ring ends up with two keys, and v1 holds the last one.
    for (const auto& entry : response->keys) {
        auto decoded = util::base64::decode(entry.key);
        if (!decoded) {
            return fail(AppError::invalid(
                fmt::format("sync client: org key v{} is not base64: {}", entry.v, util::base64::kDecodeRefusal)));
        }
        // Wrapped before the length check, so a key of the wrong length is also held by the wiping
        // type when the function returns early.
        seal::SecretBytes key(std::move(*decoded));
        if (key.size() != seal::kDataKeyBytes) {
            return fail(AppError::invalid(
                fmt::format("sync client: org key v{} must be 32 bytes, got {}", entry.v, key.size())));
        }
        keys.insert_or_assign(entry.v, std::move(key));
    }
    // Keeps the ring's rule that the current version has a key: current_v 3 with keys 1 and 2 is
    // refused. An empty key list always fails here, even with current_v 0.
    if (!keys.contains(response->current_v)) {
        return fail(AppError::invalid(fmt::format("sync client: {} {}: current_v {} is not present in the returned ring",
                                                  kKeysCall, url, response->current_v)));
    }
    return OrgKeyRing(std::move(keys), response->current_v);
}

// Returns the entries without decoding their keys, so a malformed key does not fail the fetch; it
// is refused later, for that device alone, by insert_roster_device. The body is not wiped, as it
// carries public keys rather than data keys.
Result<std::vector<OrgDevice>> fetch_org_devices(const GatewayCall& call, std::string_view org_id) {
    const std::string url = org_url(call, org_id, "devices");
    auto body = get(call, url, kDevicesCall);
    if (!body) return fail(body.error());
    struct DevicesResponse {
        std::vector<OrgDevice> devices;
    };
    auto response = read_whole<DevicesResponse>(*body, "OrgDevicesResponse", [](DevicesResponse& r) {
        return std::vector<MemberRule>{
            bind_member("devices", Presence::Required, r.devices,
                        [](Parser& p, const std::string& path) { return read_list<OrgDevice>(p, path, read_device); })};
    });
    if (!response) return failure(kDevicesCall, url, fmt::format("bad json: {}", response.error().message));
    return std::move(response->devices);
}

// Checks run from text to bytes to curve point, each with its own message naming the device. The
// roster is touched only after the last check, which is why a refusal leaves an earlier key for
// the same id in place.
Result<void> insert_roster_device(DeviceRoster& roster, std::string_view device_id, std::string_view sign_pubkey) {
    auto decoded = util::base64::decode(sign_pubkey);
    if (!decoded) {
        return fail(AppError::invalid(fmt::format("sync keys: device {} public key is not canonical base64: {}", device_id,
                                                  util::base64::kDecodeRefusal)));
    }
    // Measured on the decoded bytes, not the text: 32 bytes take 44 base64 characters with
    // padding. The point test below thus sees only input of the right length.
    if (decoded->size() != seal::kPublicKeyBytes) {
        return fail(AppError::invalid(
            fmt::format("sync keys: device {} public key must be 32 bytes, got {}", device_id, decoded->size())));
    }
    if (!seal::is_ed25519_public_key(*decoded)) {
        return fail(AppError::invalid(fmt::format("sync keys: device {} public key is not a valid Ed25519 point: {}",
                                                  device_id, "no curve point has this encoding")));
    }
    auto key = seal::PublicKey::from_bytes(*decoded);
    if (!key) {
        return fail(AppError::invalid(fmt::format("sync keys: device {} public key is not a valid Ed25519 point: {}",
                                                  device_id, key.error().payload_text())));
    }
    // insert_or_assign lets a device's new key take over; a plain insert would silently keep the
    // old one.
    roster.insert_or_assign(std::string(device_id), std::move(*key));
    return {};
}

}  // namespace kestrune::sync::keyring
