// Device enrolment with the gateway: the process-wide memory of the devices enrolled during this
// run (shared by every engine under one lock, held only inside a call), and the enrolment request.
//
// The request is POST "{gateway}/v1/devices" with the bearer and the compact body
// {"device_id","kex_pubkey","sign_pubkey"}; 200 or 201 is success, the body unread. It is bounded
// by the REST wait (60 s) and a stop request. Blocks the calling thread (an engine's own).
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "sync/seal/device_keys.hpp"

namespace kestrune::sync::engine {

inline constexpr std::chrono::seconds kRestCallLimit{60};

bool is_device_enrolled(std::string_view device_id);
void remember_device_enrolled(std::string_view device_id);
void forget_device_enrolled(std::string_view device_id);

// Loads (creating on first use) this device's sync keys; run on the engine's thread.
using DeviceKeyLoader = std::function<Result<seal::DeviceKeys>()>;

struct EnrolmentRequest {
    std::string gateway_url;
    std::string bearer;
    std::string device_id;
    std::string sign_pubkey;  // standard base64, 44 characters
    std::string kex_pubkey;
    std::stop_token stop;
};

// Errors (kind other): "sync client: enroll_device {url}: {why}" with no answer,
// "sync client: device id enrolled under another account (HTTP 409 {body})",
// "sync client: enroll_device {url}: HTTP {status} {reason} {body}" for any other status.
Result<void> enroll_device(const EnrolmentRequest& request);

}  // namespace kestrune::sync::engine
