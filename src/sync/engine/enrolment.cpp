/*
 * Keeps the ids of enrolled devices in memory and sends the enrolment request. The two halves do
 * not touch each other: enroll_device neither consults nor updates the memory, so a caller that
 * wants to skip repeats must check first and remember the id after a success.
 */
#include "sync/engine/enrolment.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "net/http_client.hpp"

namespace kestrune::sync::engine {

namespace {

struct Memory {
    // Guards every access to ids, which holds an id at most once.
    std::mutex mutex;
    std::vector<std::string> ids;
};

Memory& memory() {
    // Built on the first call; C++ makes that initialisation safe when several threads arrive
    // together.
    static Memory shared;
    return shared;
}

}  // namespace

bool is_device_enrolled(std::string_view device_id) {
    auto& m = memory();
    std::lock_guard lock(m.mutex);
    return std::find(m.ids.begin(), m.ids.end(), device_id) != m.ids.end();
}

void remember_device_enrolled(std::string_view device_id) {
    auto& m = memory();
    std::lock_guard lock(m.mutex);
    // Search and insert share one lock, so two threads remembering the same id leave one entry.
    if (std::find(m.ids.begin(), m.ids.end(), device_id) == m.ids.end()) m.ids.emplace_back(device_id);
}

void forget_device_enrolled(std::string_view device_id) {
    auto& m = memory();
    std::lock_guard lock(m.mutex);
    // Forgetting an id that is not stored changes nothing.
    std::erase(m.ids, device_id);
}

Result<void> enroll_device(const EnrolmentRequest& request) {
    net::HttpClientRequest http;
    http.method = "POST";
    http.url = request.gateway_url + "/v1/devices";
    http.headers.set("Authorization", "Bearer " + request.bearer);
    http.headers.set("Content-Type", "application/json");
    // Members in key order, which is also the order the gateway documents.
    nlohmann::json body = {{"device_id", request.device_id},
                           {"kex_pubkey", request.kex_pubkey},
                           {"sign_pubkey", request.sign_pubkey}};
    http.body = body.dump();
    http.timeout = kRestCallLimit;
    http.stop = request.stop;
    auto answer = net::http_request(http);
    // No status exists here, so the transport error's text is the reason given.
    if (!answer) return fail(AppError::other(fmt::format("sync client: enroll_device {}: {}", http.url, answer.error().payload_text())));
    if (answer->status == 200 || answer->status == 201) return {};
    if (answer->status == 409) {
        return fail(AppError::other(fmt::format("sync client: device id enrolled under another account (HTTP 409 {})", answer->body)));
    }
    auto reason = net::status_reason(answer->status);
    return fail(AppError::other(fmt::format("sync client: enroll_device {}: HTTP {} {} {}", http.url, answer->status,
                                            reason.empty() ? std::string_view("<unknown status code>") : reason,
                                            answer->body)));
}

}  // namespace kestrune::sync::engine
