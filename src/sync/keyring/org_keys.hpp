// The organisation's data keys and device roster as the maker's gateway holds them, and the two
// calls that fetch them: GET {base}/v1/orgs/{org}/keys and GET {base}/v1/orgs/{org}/devices.
//
// The organisation id is percent-encoded as one path segment, so no id can reach another route.
// Each call blocks its thread (the sync engine's), keeps nothing, logs nothing and never puts the
// bearer token into a message; failures carry the request URL and, for an HTTP refusal, the body.
// Data keys and the texts they were decoded from are wiped (OPENSSL_cleanse) when released,
// whether a fetch succeeds or fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app_error.hpp"
#include "net/http_client.hpp"
#include "sync/seal/crypto.hpp"

namespace kestrune::sync::keyring {

// The organisation's data keys by version; `current_v` is always one of them.
class OrgKeyRing {
public:
    OrgKeyRing() = default;
    OrgKeyRing(std::map<std::uint32_t, seal::SecretBytes> keys, std::uint32_t current_v)
        : keys_(std::move(keys)), current_v_(current_v) {}

    std::uint32_t current_v() const { return current_v_; }
    // The 32-byte key of `version`, or null.
    const seal::SecretBytes* key(std::uint32_t version) const;
    bool has(std::uint32_t version) const { return keys_.contains(version); }
    // Drops one version (the gateway retired it); its bytes are wiped.
    void remove(std::uint32_t version) { keys_.erase(version); }
    std::size_t size() const { return keys_.size(); }

private:
    std::map<std::uint32_t, seal::SecretBytes> keys_;
    std::uint32_t current_v_ = 0;
};

// Device id to its 32-byte Ed25519 public key.
using DeviceRoster = std::map<std::string, std::string>;

// One entry of the gateway's device list, exactly as received (the key text unchecked).
struct OrgDevice {
    std::string device_id;
    std::string sign_pubkey;
};

// How the fetches reach the gateway: the trust settings, the exchange's deadline and a stop token.
struct GatewayCall {
    std::string base_url;  // "https://gateway.example" as configured; the path follows it directly
    std::string bearer;
    net::HttpClientOptions client;
    std::chrono::milliseconds timeout = net::kDefaultClientTimeout;
    std::stop_token stop;
};

Result<OrgKeyRing> fetch_org_keys(const GatewayCall& call, std::string_view org_id);
Result<std::vector<OrgDevice>> fetch_org_devices(const GatewayCall& call, std::string_view org_id);

// Decodes `sign_pubkey` (canonical base64 of 32 bytes forming an Ed25519 point) and stores it
// under `device_id`, replacing an earlier key; a refused key leaves the roster as it was.
Result<void> insert_roster_device(DeviceRoster& roster, std::string_view device_id, std::string_view sign_pubkey);

}  // namespace kestrune::sync::keyring
